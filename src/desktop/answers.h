#pragma once
// The store of remembered answers: the class PytaniaIPowiadomienia.
//
// It lists every text that a hideable or remembered-answer box has shown, each
// as an entry {text, shown, answer}: the text in normal form (NIL as "", carriage
// returns and line feeds removed; never cut), whether the box is still shown
// (the absence of the text's suppressed-box flag), and the remembered answer
// (.T., .F. or NIL). The entries live in the section [PytaniaIPowiadomienia] of
// the host's settings file Ustawienia():ini("Ustawienia"), one key per text with
// "tak", "nie" or ""; the shown state lives in the flags of suppressed.h.
//
// Class methods: dodaj(text), zapisz([entries]), wczytaj(), pobierzWartoscDomyslna(text),
// zapiszWartoscDomyslna(text[, answer .F.]), normalizuj(text). Texts are matched
// in normal form and exactly, whole text against whole text.
//
// A save rewrites the whole section and brings every flag in line with the
// entries: an answer other than .T. or .F. is written as "" (none), and a shown
// flag of NIL counts as not shown. zapisz refuses, writing nothing, a list with
// an entry that is no array of a text, a logical or NIL, and an answer.
// zapiszWartoscDomyslna stores the answer as it is given, NIL as .F. The saves
// the store makes by itself (dodaj, zapiszWartoscDomyslna) first take the shown
// states from the registry again, so a flag that the box wrote since the last
// load is kept; zapisz called with a list writes the flags as that list says. The entries are loaded when the class is first used and
// again by wczytaj; nothing is locked.

#include "host/value/value.h"

namespace lk::desktop {

Value PYTANIAIPOWIADOMIENIA(Args a);  // () -> the class object

// The class methods, for C++ callers.
bool pytaniaDodaj(const Value& text);
Value pytaniaWczytaj();
Value pytaniaPobierzWartoscDomyslna(const Value& text);
void pytaniaZapiszWartoscDomyslna(const Value& text, const Value& answer);

void definePytaniaIPowiadomienia();

}  // namespace lk::desktop
