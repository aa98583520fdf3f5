/*
 * Keeps the registry of classes and carries messages from a target to the method or variable that
 * answers them. A ClassDef is filled by its builder calls, then frozen in two lazy steps: layout()
 * gives the instance variables, inherited ones included, their slots, and ensureInitialised()
 * makes the class object and runs the class initialiser. Instances hold only values in slot order,
 * so reading or assigning a variable means asking the ClassDef for the slot and indexing ivars
 * with it. send() and assignMember() first ask whether the target stands for a class, because
 * class objects and instances are searched differently. Superclasses have to be defined before the
 * classes that inherit from them, and variables declared before the first layout.
 */
#include "host/object/object.h"

#include <map>
#include <shared_mutex>

#include "host/functions/functions.h"
#include "host/value/raise.h"

namespace lk {

Object::Object(ClassDef* cls) : cls_(cls) {}
Object::~Object() = default;

namespace {

// The object a class function returns; it stands for its class.
class ClassObject final : public Object {
 public:
  ClassObject(ClassDef* meta, ClassDef* described) : Object(meta), described_(described) {}
  ClassDef* describedClass() const override { return described_; }

 private:
  ClassDef* described_;
};

// The class of the class objects themselves. It is not in the registry, and it says nothing about
// which class an object stands for, so callers test describedClass() before using classDef().
ClassDef& metaClass() {
  static ClassDef meta("CLASS");
  return meta;
}

// The mutex guards the two maps, not the definitions in them. Each definition sits behind a
// unique_ptr and is not erased here, so the raw ClassDef pointers held by subclasses, objects and
// class functions stay valid as the maps grow.
struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, std::unique_ptr<ClassDef>> classes;
  // Classes whose class function is their owner's alone, by "OWNER:NAME".
  std::map<std::string, std::unique_ptr<ClassDef>> privateClasses;
};
Registry& registry() {
  static Registry r;
  return r;
}

// The error's arguments are the target followed by those of the message. What raise() returns
// becomes the result of the send, which is how a substituted value reaches the caller.
Value noMethod(const Value& target, std::string_view message, Args args, const std::string& cls) {
  ErrorInfo e;
  e.genCode = kErrNoMethod;
  e.operation = upperName(message);
  e.description = "No exported method: " + cls + ":" + std::string(message);
  e.args.push_back(target);
  for (const Value& a : args.span()) e.args.push_back(a);
  e.canSubstitute = true;
  return raise(std::move(e));
}

}  // namespace

ClassDef::ClassDef(std::string name) : name_(std::move(name)) {}

// The name is resolved at once and only among registered classes, so a private class cannot be
// inherited by name. The order of the calls matters: lookups try the superclasses in that order.
ClassDef& ClassDef::inherit(std::string_view superName) {
  ClassDef* s = findClass(superName);
  if (!s) throw std::logic_error("superclass not defined: " + std::string(superName));
  supers_.push_back(s);
  return *this;
}

// Declaring a name twice is allowed: layout() gives it one slot, and the later initial value wins.
ClassDef& ClassDef::var(std::string_view n, Value initial) {
  ownVars_.emplace_back(upperName(n), std::move(initial));
  return *this;
}

ClassDef& ClassDef::classVar(std::string_view n, Value initial) {
  std::string key = upperName(n);
  if (!classVars_.count(key)) classVarOrder_.push_back(key);
  classVars_[key] = std::move(initial);
  return *this;
}

// The order list keeps the spelling of the first definition. A name defined again, or as both
// method and class method, is listed once, while the function in the table is replaced.
ClassDef& ClassDef::method(std::string_view n, Method m) {
  std::string key = upperName(n);
  if (!methods_.count(key) && !classMethods_.count(key)) definedOrder_.emplace_back(n);
  methods_[key] = std::move(m);
  return *this;
}

ClassDef& ClassDef::classMethod(std::string_view n, Method m) {
  std::string key = upperName(n);
  if (!methods_.count(key) && !classMethods_.count(key)) definedOrder_.emplace_back(n);
  classMethods_[key] = std::move(m);
  return *this;
}

ClassDef& ClassDef::onInitClass(std::function<void(ClassDef&)> fn) {
  initClass_ = std::move(fn);
  return *this;
}

// Superclass variables come first, so with a superclass holding X, Y and own variables Y, Z the
// slots are X=0, Y=1, Z=2. When two superclasses share a name, the first one's slot and initial
// value stand. This runs once, so a variable declared later gets no slot.
void ClassDef::layout() {
  std::call_once(layoutOnce_, [this] {
    for (ClassDef* s : supers_) {
      s->layout();
      for (auto& v : s->allVars_)
        if (!slots_.count(v.first)) {
          slots_[v.first] = allVars_.size();
          allVars_.push_back(v);
        }
    }
    for (auto& v : ownVars_) {
      auto it = slots_.find(v.first);
      if (it != slots_.end()) {
        // Redeclaring an inherited variable changes its initial value here but keeps the slot; the
        // superclass's own list is a separate copy and is not affected.
        allVars_[it->second].second = v.second;
      } else {
        slots_[v.first] = allVars_.size();
        allVars_.push_back(v);
      }
    }
    // The class's own native type wins, otherwise that of the first superclass having one. The
    // superclasses are already laid out, so a type they inherited themselves is found too.
    if (!factory_)
      for (ClassDef* s : supers_) {
        if (s->factory_) {
          factory_ = s->factory_;
          break;
        }
      }
  });
}

void ClassDef::ensureInitialised() {
  layout();
  std::call_once(initOnce_, [this] {
    // Superclasses go first, so this class's initialiser can rely on their class variables being
    // set up. The class object also exists before the initialiser runs.
    for (ClassDef* s : supers_) s->ensureInitialised();
    classObject_ = std::make_shared<ClassObject>(&metaClass(), this);
    if (initClass_) initClass_(*this);
  });
}

Value ClassDef::classObject() {
  ensureInitialised();
  return Value(classObject_);
}

std::shared_ptr<Object> ClassDef::allocate() {
  ensureInitialised();
  // The factory may come from a superclass but is given this class, so the instance looks up its
  // methods and slots here.
  std::shared_ptr<Object> o = factory_ ? factory_(this) : std::make_shared<Object>(this);
  // Anything the constructor put in ivars is dropped, since position i must hold the variable of
  // slot i.
  o->ivars.clear();
  o->ivars.reserve(allVars_.size());
  for (auto& v : allVars_) {
    // An initial array is a fresh copy per instance, not one array shared by all.
    if (v.second.isArray()) o->ivars.push_back(Value::array(v.second.arr()->items));
    else o->ivars.push_back(v.second);
  }
  return o;
}

Value ClassDef::create(Args initArgs) {
  Value self(allocate());
  // Without the check, a class having no INIT would raise an error on every creation. The result
  // of INIT is ignored; the new instance is returned.
  if (findMethod("INIT")) send(self, "INIT", initArgs);
  return self;
}

// Classes are compared by address, not by name, so two private classes of one name stay distinct.
bool ClassDef::isDerivedFrom(const ClassDef& other) const {
  if (this == &other) return true;
  for (ClassDef* s : supers_)
    if (s->isDerivedFrom(other)) return true;
  return false;
}

// The search is depth first: the first superclass and all its ancestors come before the second.
// Keys are stored in upper case, so the caller must pass the name that way.
const Method* ClassDef::findMethod(const std::string& upperMsg) const {
  auto it = methods_.find(upperMsg);
  if (it != methods_.end()) return &it->second;
  for (ClassDef* s : supers_)
    if (const Method* m = s->findMethod(upperMsg)) return m;
  return nullptr;
}

const Method* ClassDef::findClassMethod(const std::string& upperMsg) const {
  auto it = classMethods_.find(upperMsg);
  if (it != classMethods_.end()) return &it->second;
  for (ClassDef* s : supers_)
    if (const Method* m = s->findClassMethod(upperMsg)) return m;
  return nullptr;
}

// Needs only the layout, so asking for a slot does not run the class initialiser.
std::optional<size_t> ClassDef::slot(const std::string& upperVar) {
  layout();
  auto it = slots_.find(upperVar);
  if (it == slots_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads to the value in the class that declared it. A subclass without its own
// declaration therefore shares the variable, and assigning through either changes both.
Value* ClassDef::findClassVar(const std::string& upperVar) {
  auto it = classVars_.find(upperVar);
  if (it != classVars_.end()) return &it->second;
  for (ClassDef* s : supers_)
    if (Value* v = s->findClassVar(upperVar)) return v;
  return nullptr;
}

std::vector<std::string> ClassDef::varNames() {
  layout();
  std::vector<std::string> r;
  for (auto& v : allVars_) r.push_back(v.first);
  return r;
}

std::vector<std::string> ClassDef::methodNames() const {
  std::vector<std::string> r;
  for (auto& m : methods_) r.push_back(m.first);
  return r;
}

ClassDef& defineClass(std::string_view name) {
  Registry& r = registry();
  std::string key = upperName(name);
  ClassDef* def;
  {
    std::unique_lock lock(r.mutex);
    auto& slot = r.classes[key];
    if (!slot) slot = std::make_unique<ClassDef>(std::string(name));
    def = slot.get();
  }
  // Registered after the lock is released. The class object is not made here but at the first
  // call, which leaves time for the builder calls that follow.
  registerFunction(key, [def](Args) { return def->classObject(); }, true);
  return *def;
}

ClassDef& definePrivateClass(std::string_view owner, std::string_view name) {
  Registry& r = registry();
  std::string key = upperName(owner) + ":" + upperName(name);
  std::unique_lock lock(r.mutex);
  auto& slot = r.privateClasses[key];
  if (!slot) slot = std::make_unique<ClassDef>(std::string(name));
  return *slot;
}

ClassDef* findClass(std::string_view name) {
  Registry& r = registry();
  std::string key = upperName(name);
  std::shared_lock lock(r.mutex);
  auto it = r.classes.find(key);
  return it == r.classes.end() ? nullptr : it->second.get();
}

// findClass() has released the registry lock by now, so a class initialiser started here may
// itself define or look up classes.
Value classObject(std::string_view name) {
  ClassDef* c = findClass(name);
  return c ? c->classObject() : Value();
}

std::vector<std::string> classNames() {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<std::string> names;
  for (auto& entry : r.classes) names.push_back(entry.second->name());
  return names;
}

namespace {
Value nameRows(const std::vector<std::string>& names) {
  std::vector<Value> rows;
  for (const std::string& n : names) rows.push_back(Value::array({Value(n)}));
  return Value::array(std::move(rows));
}

Value describeClass(const Value& target, ClassDef& cls, Args args) {
  std::vector<Value> supers;
  for (ClassDef* s : cls.supers()) supers.emplace_back(s->name());
  const Value& what = args[0];
  // NIL counts as 0, and a value that is neither NIL nor a number becomes -1, which ends in the
  // argument error below.
  int n = what.isNil() ? 0 : what.isNum() ? int(toInteger(what.num(), -1, 100, -1)) : -1;
  switch (n) {
    case 0:
      return Value::array({Value(cls.name()), Value::array(std::move(supers)), nameRows(cls.varNames()),
                           nameRows(cls.definedMethods())});
    case 1: return Value(cls.name());
    case 2: return Value::array(std::move(supers));
    case 3: return nameRows(cls.varNames());
    case 4: return nameRows(cls.definedMethods());
    default: {
      ErrorInfo e;
      e.genCode = kErrArg;
      e.operation = "CLASSDESCRIBE";
      e.description = "Argument error: CLASSDESCRIBE expects 0 to 4";
      e.args = {target, what};
      e.canSubstitute = true;
      return raise(std::move(e));
    }
  }
}
}  // namespace

namespace {
// A text is looked up among registered classes only. An instance stands for no class and gives
// null, so it cannot serve as the class to compare with.
ClassDef* classOfTarget(const Value& cls) {
  if (cls.isChar()) return findClass(cls.str());
  if (cls.isObject()) return cls.object()->describedClass();
  return nullptr;
}

// Messages every object answers; nullopt when the message is not one of them.
std::optional<Value> universal(const Value& target, ClassDef& cls, const std::string& msg, Args args) {
  if (msg == "CLASSNAME") return Value(cls.name());
  if (msg == "CLASSOBJECT") return cls.classObject();
  if (msg == "ISDERIVEDFROM") return Value(isDerivedFrom(target, args[0]));
  return std::nullopt;
}
}  // namespace

bool isDerivedFrom(const Value& target, const Value& cls) {
  if (!target.isObject()) return false;
  ClassDef* other = classOfTarget(cls);
  if (!other) return false;
  Object& o = *target.object();
  ClassDef* mine = o.describedClass() ? o.describedClass() : &o.classDef();
  return mine->isDerivedFrom(*other);
}

Value send(const Value& target, std::string_view message, Args args) {
  std::string msg = upperName(message);
  if (!target.isObject()) return noMethod(target, message, args, std::string(1, target.valtype()));
  Object& o = *target.object();
  if (ClassDef* described = o.describedClass()) {
    // Class methods and variables may depend on what the initialiser sets, so it runs before
    // either is looked up.
    described->ensureInitialised();
    // Tested before the class methods, so a class method named NEW is not reached through a send
    // to the class object.
    if (msg == "NEW") return described->create(args);
    if (const Method* m = described->findClassMethod(msg)) return (*m)(target, args);
    if (Value* cv = described->findClassVar(msg)) return *cv;
    if (msg == "CLASSNAME") return Value(described->name());
    if (msg == "ISDERIVEDFROM") return Value(isDerivedFrom(target, args[0]));
    if (msg == "CLASSDESCRIBE") return describeClass(target, *described, args);
    return noMethod(target, message, args, described->name());
  }
  ClassDef& cls = o.classDef();
  // Methods, inherited ones included, come before variables, so a method hides a variable of the
  // same name when read.
  if (const Method* m = cls.findMethod(msg)) return (*m)(target, args);
  if (auto s = cls.slot(msg)) return o.ivars[*s];
  // The receiver becomes the class object of the instance's own class, even when a superclass
  // defines the method.
  if (const Method* m = cls.findClassMethod(msg)) return (*m)(cls.classObject(), args);
  if (Value* cv = cls.findClassVar(msg)) return *cv;
  // Tried after the class's own members, so a class may define its own CLASSNAME and have it
  // answer instead.
  if (auto u = universal(target, cls, msg, args)) return *u;
  // A read of a member the class does not declare goes to its getNoIVar.
  if (args.count() == 0)
    if (const Method* m = cls.findMethod("GETNOIVAR")) {
      std::vector<Value> a{Value(msg)};
      return (*m)(target, Args(a));
    }
  return noMethod(target, message, args, cls.name());
}

Value send(const Value& target, std::string_view message, std::vector<Value> args) {
  return send(target, message, Args(args));
}

// Variables are tried before methods here, the reverse of send(): assigning to NAME stores in the
// slot if there is one, and calls _NAME only when no variable has that name.
Value assignMember(const Value& target, std::string_view member, Value v) {
  std::string msg = upperName(member);
  if (target.isObject()) {
    Object& o = *target.object();
    ClassDef* cls = o.describedClass() ? o.describedClass() : &o.classDef();
    if (!o.describedClass()) {
      if (auto s = cls->slot(msg)) {
        o.ivars[*s] = v;
        return v;
      }
    }
    if (Value* cv = cls->findClassVar(msg)) {
      *cv = v;
      return v;
    }
    if (const Method* m = cls->findMethod("_" + msg)) {
      std::vector<Value> a{v};
      return (*m)(target, Args(a));
    }
    // An assignment to a member the class does not declare goes to its setNoIVar.
    if (!o.describedClass())
      if (const Method* m = cls->findMethod("SETNOIVAR")) {
        std::vector<Value> a{Value(msg), v};
        (*m)(target, Args(a));
        // What SETNOIVAR returns is dropped, whereas the result of an assign method above is
        // passed on.
        return v;
      }
  }
  ErrorInfo e;
  e.genCode = kErrNoVarMethod;
  e.operation = "_" + msg;
  e.description = "No exported variable: " + std::string(member);
  e.args = {target, v};
  e.canSubstitute = true;
  return raise(std::move(e));
}

bool isMemberVar(const Value& target, std::string_view member) {
  if (!target.isObject()) return false;
  std::string msg = upperName(member);
  Object& o = *target.object();
  ClassDef* cls = o.describedClass() ? o.describedClass() : &o.classDef();
  if (!o.describedClass() && cls->slot(msg)) return true;
  return cls->findClassVar(msg) != nullptr;
}

// Tests existence, not content, so a variable holding NIL counts. A member answered only through
// GETNOIVAR does not.
bool respondsTo(const Value& target, std::string_view message) {
  if (!target.isObject()) return false;
  std::string msg = upperName(message);
  Object& o = *target.object();
  if (ClassDef* d = o.describedClass())
    return msg == "NEW" || msg == "CLASSDESCRIBE" || d->findClassMethod(msg) || d->findClassVar(msg);
  ClassDef& cls = o.classDef();
  return cls.findMethod(msg) || cls.slot(msg) || cls.findClassMethod(msg) || cls.findClassVar(msg);
}

}  // namespace lk
