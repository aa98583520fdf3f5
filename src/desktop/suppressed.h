#pragma once
// The suppressed-box flags: the values under the current user's
// Software\Microsoft\Windows\CurrentVersion\Explorer\DontShowMeThisDialogAgain
// key through which the box with a check box remembers "don't show again".
//
// The class DontShowMeThisDialogAgain (class methods key, list, get, add,
// delete; nothing kept in memory) turns a message text (code page 852) into its
// value name, "Korvel.Varto:" followed by the text without carriage returns,
// line feeds and double quotes, the whole name cut to 250 characters. `get`
// compares that name with the key's value names exactly, whole name against
// whole name, so the flag of a longer text never answers for a shorter one.
// The key is Windows' own: while it does not exist, list is empty and get, add
// and delete are .F.; the library never creates it.

#include <string>
#include <vector>

#include "host/value/value.h"

namespace lk::desktop {

Value DONTSHOWMETHISDIALOGAGAIN(Args a);  // () -> the class object

// The operations, for C++ callers (texts in code page 852).
std::string dontShowKey(const std::string& text);      // the value name
std::vector<std::string> dontShowList();               // the flagged texts
bool dontShowGet(const std::string& text);
bool dontShowAdd(const std::string& text);
bool dontShowDelete(const std::string& text);
// A text as `list` gives it back once flagged: the value name less the prefix.
std::string dontShowReduced(const std::string& text);

void defineDontShowMeThisDialogAgain();

}  // namespace lk::desktop
