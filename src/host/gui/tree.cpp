/*
 * Defines the GUI classes, whose methods work on the GuiObject behind each value, and makes the
 * desktop at the root of the tree. Both new and create pass through takeArgs; a window's create
 * then opens its window, and destroy takes the children down first, drops the window and leaves
 * the parent's list. A parent holds its children strongly while a child holds its parent and owner
 * weakly, so the links form no ownership cycle.
 */
#include "host/gui/tree.h"

#include <algorithm>
#include <mutex>

#include "host/builtins/builtins.h"
#include "host/functions/functions.h"
#include "host/gui/gui.h"

namespace lk::gui {

Value GuiObject::parent() const {
  // The link is weak: once the parent is gone this gives NIL, just as for an object that never had
  // one.
  if (auto p = parent_.lock()) return Value(p);
  return Value();
}

Value GuiObject::owner() const {
  if (auto p = owner_.lock()) return Value(p);
  return Value();
}

// self must be the value of this very object, since it is what the old list is searched for and
// what the new list stores. The old entry goes first, so moving to the same parent puts the object
// at the end of the list instead of in it twice. A newParent that is no GUI object leaves it
// without a parent.
void GuiObject::reparent(const Value& self, const Value& newParent) {
  if (GuiObject* old = guiObject(parent())) {
    auto& c = old->children;
    c.erase(std::remove_if(c.begin(), c.end(), [&](const Value& v) { return v.sameRef(self); }), c.end());
  }
  parent_.reset();
  if (GuiObject* p = guiObject(newParent)) {
    parent_ = newParent.object();
    p->children.push_back(self);
  }
}

GuiObject* guiObject(const Value& v) { return nativeOf<GuiObject>(v); }

namespace {

GuiObject& self(const Value& v) {
  // Methods are only found on instances of these classes, which are all GuiObjects.
  return *guiObject(v);
}

// Each element falls back on its own: {10, NIL} with fallback {3, 4} gives {10, 4}. An array of
// fewer than two elements gives the whole fallback.
std::array<double, 2> pairOf(const Value& v, std::array<double, 2> fallback) {
  if (!v.isArray() || v.arr()->size() < 2) return fallback;
  const auto& it = v.arr()->items;
  return {it[0].numOr(fallback[0]), it[1].numOr(fallback[1])};
}

Value arrayOf(const std::array<double, 2>& p) { return Value::array({Value(p[0]), Value(p[1])}); }

// What new and create share: parent, owner, position, size, visibility.
void takeArgs(const Value& obj, Args a, bool window) {
  GuiObject& g = self(obj);
  Value parent = a[0];
  // The desktop is only the default for a window without a parent, so create without arguments
  // keeps the parent given to new.
  if (parent.isNil() && window && g.parent().isNil()) parent = appDesktop();
  // Skipped for the same parent, as reparent would move the object to the end of the child list.
  if (!parent.isNil() && !parent.sameRef(g.parent())) g.reparent(obj, parent);
  if (a[1].isObject()) g.owner_ = a[1].object();
  if (window) {
    // The present values are the fallback, so create changes only what it is given.
    g.pos = pairOf(a[2], g.pos);
    g.size = pairOf(a[3], g.size);
    if (a[5].isLogic()) g.visible = a[5].logic();
  }
}

std::string titleOf(const Value& obj) {
  // Asks for the title only where the object has such a member, as an XbpDialog does; other
  // windows get an empty text.
  Value t = isMemberVar(obj, "title") ? send(obj, "title") : Value();
  return t.isChar() ? t.str() : std::string();
}

Value destroyObject(const Value& obj) {
  GuiObject& g = self(obj);
  // Iterates over a copy, because each child's destroy removes it from g.children. The message is
  // sent by name, so a subclass's own destroy runs.
  std::vector<Value> kids = g.children;
  for (const Value& k : kids) send(k, "destroy");
  g.status = kStatusInit;
  // From here handleOf gives 0, and a later create opens a new window because the pointer is
  // empty.
  g.window.reset();
  g.reparent(obj, Value());
  return obj;
}

Value createWindow(const Value& obj, Args a) {
  GuiObject& g = self(obj);
  takeArgs(obj, a, true);
  g.status = kStatusCreate;
  // A second create keeps the window already open, and the desktop never gets one as it has a
  // fixed handle.
  if (!g.window && !g.desktop) {
    GuiObject* p = guiObject(g.parent());
    bool top = p && p->desktop;
    g.window = windows::createWindow(obj.object()->classDef().name(), titleOf(obj), top);
    // Carries over a hide, or a visible argument of false, from before the window existed.
    if (!g.visible) g.window->show(windows::kHide);
  }
  return obj;
}

void defineDesktopClasses() {
  defineClass("XbpPartHandler")
      .native<GuiObject>()
      .var("cargo")
      .method("init", [](const Value& o, Args a) { takeArgs(o, a, false); return Value(); })
      .method("create", [](const Value& o, Args a) {
        takeArgs(o, a, false);
        self(o).status = kStatusCreate;
        return o;
      })
      .method("destroy", [](const Value& o, Args) { return destroyObject(o); })
      .method("status", [](const Value& o, Args) { return Value(self(o).status); })
      .method("handleEvent", [](const Value& o, Args) { return o; })
      .method("childList", [](const Value& o, Args) { return Value::array(self(o).children); })
      .method("addChild", [](const Value& o, Args a) -> Value {
        if (!guiObject(a[0])) return argError("XBPPARTHANDLER:ADDCHILD", a, "expects a GUI object");
        self(a[0]).reparent(a[0], o);
        return a[0];
      })
      .method("delChild", [](const Value& o, Args a) -> Value {
        GuiObject* c = guiObject(a[0]);
        // An object under some other parent is left alone and NIL is returned.
        if (!c || !c->parent().sameRef(o)) return Value();
        c->reparent(a[0], Value());
        return a[0];
      })
      .method("setParent", [](const Value& o, Args a) -> Value {
        Value previous = self(o).parent();
        // Without an argument, or with NIL, this only reports the parent; delChild is what
        // detaches.
        if (a.count() > 0 && !a[0].isNil()) {
          if (!guiObject(a[0])) return argError("XBPPARTHANDLER:SETPARENT", a, "expects a GUI object");
          self(o).reparent(o, a[0]);
        }
        return previous;
      })
      .method("setOwner", [](const Value& o, Args a) -> Value {
        Value previous = self(o).owner();
        if (a[0].isObject()) self(o).owner_ = a[0].object();
        return previous;
      });

  defineClass("XbpWindow")
      .inherit("XbpPartHandler")
      .method("init", [](const Value& o, Args a) { takeArgs(o, a, true); return Value(); })
      .method("create", [](const Value& o, Args a) { return createWindow(o, a); })
      .method("currentPos", [](const Value& o, Args) { return arrayOf(self(o).pos); })
      .method("currentSize", [](const Value& o, Args) { return arrayOf(self(o).size); })
      .method("setPos", [](const Value& o, Args a) -> Value {
        if (!a[0].isArray()) return Value(false);
        self(o).pos = pairOf(a[0], self(o).pos);
        return Value(true);
      })
      .method("setSize", [](const Value& o, Args a) -> Value {
        if (!a[0].isArray()) return Value(false);
        self(o).size = pairOf(a[0], self(o).size);
        return Value(true);
      })
      .method("getHWND", [](const Value& o, Args) { return Value(handleOf(o)); })
      .method("show", [](const Value& o, Args) {
        GuiObject& g = self(o);
        g.visible = true;
        if (g.window) g.window->show(windows::kShow);
        return Value(true);
      })
      .method("hide", [](const Value& o, Args) {
        GuiObject& g = self(o);
        g.visible = false;
        if (g.window) g.window->show(windows::kHide);
        return Value(true);
      })
      .method("isVisible", [](const Value& o, Args) {
        GuiObject& g = self(o);
        // Once there is a window its own record decides; before create and after destroy the
        // object's flag does.
        return Value(g.window ? g.window->info().visible : g.visible);
      });

  defineClass("XbpIWindow").inherit("XbpWindow");

  defineClass("XbpDialog")
      .inherit("XbpWindow")
      .var("title", Value(""))
      .var("drawingArea")
      .method("create", [](const Value& o, Args a) {
        createWindow(o, a);
        Value existing = send(o, "drawingArea");
        // A drawing area that is still created needs neither branch, so calling create twice
        // leaves it as it is.
        if (GuiObject* area = guiObject(existing); area && area->status != kStatusCreate) {
          // Created again after a destroy: the drawing area comes back with it.
          area->reparent(existing, o);
          send(existing, "create");
        } else if (existing.isNil()) {
          GuiObject& g = self(o);
          // Parent, owner, position and size, in the order takeArgs reads them. The area leaves 4
          // on each side: a 400 x 300 dialog gets 392 x 292, and one narrower than 8 gets width 0
          // rather than a negative one.
          std::vector<Value> args{o, Value(), Value::array({Value(4), Value(4)}),
                                  Value::array({Value(std::max(0.0, g.size[0] - 8)), Value(std::max(0.0, g.size[1] - 8))})};
          Value made = findClass("XbpIWindow")->create(Args(args));
          send(made, "create");
          assignMember(o, "drawingArea", made);
        }
        return o;
      })
      .method("setTitle", [](const Value& o, Args a) -> Value {
        if (!a[0].isChar()) return argError("XBPDIALOG:SETTITLE", a, "expects a text");
        // Stored even when there is no window yet; createWindow reads it through titleOf.
        assignMember(o, "title", a[0]);
        if (self(o).window) self(o).window->setTitle(a[0].str());
        return Value(true);
      })
      .method("setSize", [](const Value& o, Args a) -> Value {
        if (!a[0].isArray()) return Value(false);
        GuiObject& g = self(o);
        g.size = pairOf(a[0], g.size);
        // Keeps the area at the same 8 less as create does. Before create there is no area and
        // only the dialog's size changes.
        if (GuiObject* area = guiObject(send(o, "drawingArea")))
          area->size = {std::max(0.0, g.size[0] - 8), std::max(0.0, g.size[1] - 8)};
        return Value(true);
      });

  defineClass("XbpMenu")
      .inherit("XbpPartHandler")
      .method("addItem", [](const Value& o, Args a) -> Value {
        // An empty array is refused here because popUp reads the first element of an array item as
        // its caption.
        if (!a[0].isChar() && !(a[0].isArray() && a[0].arr()->size() >= 1))
          return argError("XBPMENU:ADDITEM", a, "expects a caption or an item array");
        self(o).items.push_back(a[0]);
        return Value((long long)self(o).items.size());
      })
      .method("itemCount", [](const Value& o, Args) { return Value((long long)self(o).items.size()); })
      .method("getItem", [](const Value& o, Args a) -> Value {
        long long n = a[0].intOr(0);
        auto& items = self(o).items;
        // Items count from 1: with two items, 2 gives items[1], while 0 and 3 give NIL.
        if (n < 1 || n > (long long)items.size()) return Value();
        return items[size_t(n - 1)];
      })
      .method("popUp", [](const Value& o, Args a) -> Value {
        GuiObject& g = self(o);
        MenuPopup m;
        for (const Value& it : g.items) {
          const Value& cap = it.isArray() ? it.arr()->items[0] : it;
          m.captions.push_back(cap.isChar() ? cap.str() : var2char(cap));
        }
        m.defaultItem = int(a[2].intOr(0));
        gui()->popUp(m);
        // The Gui's choice is checked here, since a scripted one may hand out any number; one out
        // of range counts as no choice.
        if (m.chosen < 1 || m.chosen > int(g.items.size())) return Value(0);
        // A copy rather than a reference, because the block may add items to this menu and so move
        // the vector's storage.
        Value item = g.items[size_t(m.chosen - 1)];
        if (item.isArray() && item.arr()->size() >= 2 && item.arr()->items[1].isBlock())
          evalBlock(item.arr()->items[1].block(), {Value(m.chosen), Value(), o});
        return Value(m.chosen);
      });
}

}  // namespace

void defineGuiClasses() {
  // defineDesktopClasses must not reach this function or appDesktop while it runs, as a nested
  // call_once on the same flag would deadlock. The method bodies may, since they run later.
  static std::once_flag once;
  std::call_once(once, defineDesktopClasses);
}

Value appDesktop() {
  static Value* desktop = [] {
    defineGuiClasses();
    // init must not run for this object: takeArgs would ask appDesktop() for the default parent
    // while this static is still being initialised. That is why the fields are set by hand below.
    Value d(findClass("XbpIWindow")->allocate());
    GuiObject& g = *guiObject(d);
    // Makes createWindow skip it, handleOf give the fixed handle, and windows placed directly
    // under it count as top-level.
    g.desktop = true;
    g.status = kStatusCreate;
    g.size = {1920, 1080};
    return new Value(d);
  }();
  return *desktop;
}

std::optional<std::array<double, 2>> windowPos(const Value& v) {
  if (GuiObject* g = guiObject(v)) return g->pos;
  return std::nullopt;
}

std::optional<std::array<double, 2>> windowSize(const Value& v) {
  if (GuiObject* g = guiObject(v)) return g->size;
  return std::nullopt;
}

int32_t handleOf(const Value& v) {
  GuiObject* g = guiObject(v);
  if (!g) return 0;
  if (g->desktop) return windows::kDesktopHandle;
  // A GUI object without a window, such as a menu or a window not yet created, gives 0 like a
  // value that is no GUI object.
  return g->window ? g->window->hwnd() : 0;
}

}  // namespace lk::gui
