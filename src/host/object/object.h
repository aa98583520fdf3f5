#pragma once
// Classes by name: class functions, class and instance variables, methods,
// superclasses, the class initialiser, and message sends by name.
//
// A class is defined once (normally at start-up) with `defineClass(name)` and a
// builder; defining it also registers its class function, so `Name()` in an
// expression gives the class object. The class initialiser runs once, on first
// use of the class. `new` on the class object creates an instance and sends it
// `init` with the arguments of `new`. Library classes are C++ classes: their
// instances derive from Object (`native<T>()`), and their methods are
// registered in the class's table so the host reaches them by name. Messages and
// member names are compared case-insensitively. Sending a message an object
// does not understand raises "No exported method" through the error block,
// unless its class defines getNoIVar: a read of an undeclared member (a
// message without arguments) then calls getNoIVar(NAME), and an assignment to
// one calls setNoIVar(NAME, value), the name upper-cased.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/value/value.h"

namespace lk {

class ClassDef;

// A method: `self` is the receiver (an instance, or the class object for class methods).
using Method = std::function<Value(const Value& self, Args args)>;

class Object : public std::enable_shared_from_this<Object> {
 public:
  explicit Object(ClassDef* cls);
  virtual ~Object();
  ClassDef& classDef() const { return *cls_; }
  // The class object this object stands for, when it is one.
  virtual ClassDef* describedClass() const { return nullptr; }
  // Instance variables by slot (see ClassDef::slot).
  std::vector<Value> ivars;

  Value self() { return Value(shared_from_this()); }

 private:
  ClassDef* cls_;
};

class ClassDef {
 public:
  explicit ClassDef(std::string name);

  // Builder. Members may be declared until the class is first used.
  ClassDef& inherit(std::string_view superName);
  ClassDef& var(std::string_view name, Value initial = {});
  ClassDef& classVar(std::string_view name, Value initial = {});
  ClassDef& method(std::string_view name, Method m);
  ClassDef& classMethod(std::string_view name, Method m);
  ClassDef& onInitClass(std::function<void(ClassDef&)> fn);
  // Instances are C++ objects of type T (derived from Object, constructed from ClassDef*).
  template <class T>
  ClassDef& native() {
    factory_ = [](ClassDef* c) -> std::shared_ptr<Object> { return std::make_shared<T>(c); };
    return *this;
  }

  const std::string& name() const { return name_; }
  // The class object; runs the class initialiser first if it has not run.
  Value classObject();
  // A new instance with `init` sent to it with the arguments.
  Value create(Args initArgs);
  // An instance with its variables initialised and no `init` sent.
  std::shared_ptr<Object> allocate();
  // True for this class and every class it derives from, directly or not.
  bool isDerivedFrom(const ClassDef& other) const;
  const Method* findMethod(const std::string& upperMsg) const;
  const Method* findClassMethod(const std::string& upperMsg) const;
  std::optional<size_t> slot(const std::string& upperVar);
  Value* findClassVar(const std::string& upperVar);
  // Names of the instance variables, in slot order.
  std::vector<std::string> varNames();
  std::vector<std::string> methodNames() const;
  // The names of the methods and class methods as first defined, in that order
  // (what classDescribe(4) lists).
  const std::vector<std::string>& definedMethods() const { return definedOrder_; }
  const std::vector<ClassDef*>& supers() const { return supers_; }
  void ensureInitialised();

 private:
  void layout();

  std::string name_;
  std::vector<ClassDef*> supers_;
  std::vector<std::pair<std::string, Value>> ownVars_;
  std::unordered_map<std::string, Method> methods_;
  std::unordered_map<std::string, Method> classMethods_;
  std::vector<std::string> definedOrder_;
  std::unordered_map<std::string, Value> classVars_;
  std::vector<std::string> classVarOrder_;
  std::function<void(ClassDef&)> initClass_;
  std::function<std::shared_ptr<Object>(ClassDef*)> factory_;

  std::once_flag layoutOnce_;
  std::vector<std::pair<std::string, Value>> allVars_;
  std::unordered_map<std::string, size_t> slots_;
  std::once_flag initOnce_;
  std::shared_ptr<Object> classObject_;
};

// Defines a class (or gives the existing definition of that name) and registers its class function.
ClassDef& defineClass(std::string_view name);
// Defines a class whose class function stays private to its owner: it is not
// registered by name, so neither `Name()` nor CLASSOBJECT reaches it, and a
// function of the same name may be something else. The owner keeps the
// definition and makes instances through it. Two owners may each have a
// private class of one name.
ClassDef& definePrivateClass(std::string_view owner, std::string_view name);
ClassDef* findClass(std::string_view name);
// The names of every defined class, as defined, in a fixed order (by upper-case name).
std::vector<std::string> classNames();
// CLASSOBJECT(name): the class object, or NIL when no class has that name.
Value classObject(std::string_view name);

// Sends a message by name. Instances answer their methods, their instance
// variables (read, no arguments needed) and their class's class methods and
// variables; class objects answer `new`, class methods and class variables;
// every object answers className, classObject and isDerivedFrom. A class object
// also answers classDescribe(n): 1 its name, 2 its superclasses' names, 3 rows
// {name} of its instance variables, 4 rows {name} of its own methods and class
// methods in the order defined, NIL or 0 the four together.
Value send(const Value& target, std::string_view message, Args args);
Value send(const Value& target, std::string_view message, std::vector<Value> args = {});
// obj:member := v. Instance variable, else class variable, else an assign
// method named "_member", else the class's setNoIVar(MEMBER, v); otherwise
// raises "No exported variable". Gives v.
Value assignMember(const Value& target, std::string_view member, Value v);
// ISMEMBERVAR: whether the object has an instance (or class) variable of that name.
bool isMemberVar(const Value& target, std::string_view member);
// Whether the object understands the message (a method or a variable).
bool respondsTo(const Value& target, std::string_view message);
// obj:isDerivedFrom(x) with x a class object or a class name.
bool isDerivedFrom(const Value& target, const Value& cls);

// The C++ object behind a Value, when it is an instance of T.
template <class T>
T* nativeOf(const Value& v) {
  if (!v.isObject()) return nullptr;
  return dynamic_cast<T*>(v.object().get());
}

}  // namespace lk
