#pragma once
// The GUI object tree as runtime classes, reached by name like every class.
//
//   XbpPartHandler  parent (setParent), owner (setOwner), an ordered child list
//                   (childList, addChild, delChild), status (0 made, 1 created),
//                   create, destroy (children first; leaves its parent's list),
//                   handleEvent (does nothing here; subclasses give it a meaning),
//                   member cargo
//   XbpWindow       + position and size relative to the parent (currentPos,
//                   currentSize, setPos, setSize), show, hide, isVisible, and from
//                   create on a window handle (getHWND) with a record in windows.h:
//                   class name = the object's class name; top-level when the
//                   parent is the desktop
//   XbpDialog       + member title (setTitle changes it later), member drawingArea
//                   (an XbpIWindow made by create at {4, 4}, 8 narrower and lower)
//   XbpIWindow      drawing areas, and the desktop that AppDesktop() gives
//                   (handle 65552, size 1920 x 1080)
//   XbpMenu         addItem (a caption or {caption, block, ...}), itemCount,
//                   getItem, popUp (the Gui chooses; the chosen item's block runs
//                   with the item number, NIL and the menu); gives the item chosen
// new(parent, owner, pos, size, presentation, visible) and create(the same) take
// what they are given; a window's parent defaults to the desktop.
//
// A GUI object belongs to the thread that uses it.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "host/gui/windows.h"
#include "host/object/object.h"
#include "host/value/value.h"

namespace lk::gui {

enum : int { kStatusInit = 0, kStatusCreate = 1, kStatusFailure = 2 };

// The C++ side of every GUI object.
class GuiObject : public Object {
 public:
  explicit GuiObject(ClassDef* cls) : Object(cls) {}
  Value parent() const;
  Value owner() const;
  // Moves the object under another parent (NIL: none), keeping both child lists right.
  void reparent(const Value& self, const Value& newParent);

  std::weak_ptr<Object> parent_, owner_;
  std::vector<Value> children;
  int status = kStatusInit;
  std::array<double, 2> pos{0, 0}, size{0, 0};
  bool visible = true;
  bool desktop = false;
  std::shared_ptr<windows::Window> window;  // from create on, for windows
  std::vector<Value> items;                 // a menu's items
};

// Defines the classes. Idempotent.
void defineGuiClasses();

GuiObject* guiObject(const Value& v);
// AppDesktop(): the desktop object.
Value appDesktop();
// XbpWindow's own position and size of a GUI object, whatever a subclass does
// with currentPos and currentSize; std::nullopt for a value that is no GUI object.
std::optional<std::array<double, 2>> windowPos(const Value& v);
std::optional<std::array<double, 2>> windowSize(const Value& v);
// The window handle of a GUI object (0 before create, or for a non-window).
int32_t handleOf(const Value& v);

}  // namespace lk::gui
