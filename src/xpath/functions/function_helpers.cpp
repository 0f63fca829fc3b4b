/*
 * Builds the signature types, argument readings and results that the function registrations share,
 * and adds each definition to the library under an fn name. A registration hands its types and a
 * body to define, which fills a FunctionDef and moves it into the library. When the body runs, it
 * reads its arguments through the readers here and wraps its value with one of the result makers.
 * Bodies that need the focus go through context_item or context_node, which return an error value
 * when there is nothing suitable.
 */
#include "xpath/functions/function_helpers.h"

#include "xpath/functions/uri_resolution.h"

namespace xpath::functions {

namespace {
SequenceType make(ItemType::Kind kind, Occurrence occ) {
  SequenceType t;
  t.item.kind = kind;
  t.occurrence = occ;
  return t;
}
SequenceType atomic(AtomicType type, Occurrence occ) {
  SequenceType t = make(ItemType::Kind::Atomic, occ);
  t.item.atomic = type;
  return t;
}
}  // namespace

SequenceType one(AtomicType t) { return atomic(t, Occurrence::ExactlyOne); }
SequenceType optional(AtomicType t) { return atomic(t, Occurrence::ZeroOrOne); }
SequenceType any_number_of(AtomicType t) { return atomic(t, Occurrence::ZeroOrMore); }
SequenceType items() { return make(ItemType::Kind::AnyItem, Occurrence::ZeroOrMore); }
SequenceType optional_item() { return make(ItemType::Kind::AnyItem, Occurrence::ZeroOrOne); }
SequenceType optional_node() { return make(ItemType::Kind::AnyNode, Occurrence::ZeroOrOne); }
SequenceType one_node() { return make(ItemType::Kind::AnyNode, Occurrence::ExactlyOne); }
SequenceType nodes() { return make(ItemType::Kind::AnyNode, Occurrence::ZeroOrMore); }
SequenceType one_element() { return make(ItemType::Kind::Element, Occurrence::ExactlyOne); }
SequenceType optional_document() { return make(ItemType::Kind::Document, Occurrence::ZeroOrOne); }

xml::NameId fn_name(std::string_view local) { return xml::name_pool().name(xml::kFnNs, local); }

void define(FunctionLibrary& lib, std::string_view local, int min_arity, int max_arity,
            std::vector<SequenceType> params, SequenceType result, FunctionBody body,
            bool focus_dependent) {
  FunctionDef def;
  def.name = fn_name(local);
  def.min_arity = min_arity;
  def.max_arity = max_arity;
  def.params = std::move(params);
  def.result = result;
  def.focus_dependent = focus_dependent;
  def.body = std::move(body);
  lib.add(std::move(def));
}

// The view borrows the characters of the sequence's first item, so the sequence must stay alive
// and unchanged while the view is used.
std::string_view string_or_empty(const Sequence& s) {
  return s.empty() ? std::string_view() : std::string_view(s.front().atomic().str());
}

// The argument must hold a decimal item: front() is read without an emptiness test, so this suits
// parameters declared with one(). Beyond int64 the sign picks the limit: 10^30 gives INT64_MAX and
// -10^30 gives INT64_MIN.
int64_t integer_arg(const Sequence& s) {
  const Decimal& d = s.front().atomic().decimal();
  if (d.fits_int64()) return d.to_int64();
  return d.sign() < 0 ? INT64_MIN : INT64_MAX;
}

Sequence string_result(std::string s) {
  return Sequence(Item(AtomicValue::make_string(std::move(s))));
}
// A plain string argument is moved out, so the caller must not read arg afterwards. Other types
// that hold a string are retyped, so that the result is labelled xs:string, and an empty argument
// becomes one zero-length string.
Sequence unchanged_string_result(Sequence& arg) {
  if (arg.empty()) return string_result(std::string());
  const AtomicValue& v = arg.front().atomic();
  if (v.is(AtomicType::String)) return std::move(arg);
  return Sequence(Item(v.retyped(AtomicType::String)));
}
Sequence boolean_result(bool b) { return Sequence(Item(AtomicValue::make_boolean(b))); }
Sequence integer_result(int64_t v) { return Sequence(Item(AtomicValue::make_integer(v))); }
Sequence double_result(double d) { return Sequence(Item(AtomicValue::make_double(d))); }
Sequence any_uri_result(std::string s) {
  return Sequence(Item(AtomicValue::make_string(std::move(s), AtomicType::AnyURI)));
}

CompareOptions compare_options(const CallContext& call) {
  CompareOptions options;
  // With no dynamic context the options keep their default timezone.
  if (call.eval.dynamic)
    options.implicit_timezone_minutes = call.eval.dynamic->implicit_timezone_minutes;
  return options;
}

common::Status check_collation(const CallContext& call, const Sequence& collation_arg) {
  std::string_view uri = string_or_empty(collation_arg);
  if (uri == kCodepointCollation) return common::Status::success();
  // Only a relative reference can still turn into the codepoint URI, and only when there is a
  // static base URI to resolve it against. For example, "codepoint" matches when the base is the
  // constant's own directory.
  if (!is_absolute_uri(uri) && !call.statics.base_uri.empty()) {
    std::optional<std::string> resolved = resolve_uri_reference(uri, call.statics.base_uri);
    if (resolved && *resolved == kCodepointCollation) return common::Status::success();
  }
  return common::make_error("FOCH0002", "unsupported collation: " + std::string(uri));
}

common::Result<Item> context_item(const CallContext& call) {
  if (!call.eval.focus.item) return common::make_error("XPDY0002", "the context item is absent");
  return *call.eval.focus.item;
}

// An absent item leaves through TRY_ASSIGN first, so XPDY0002 takes precedence over the node
// test's XPTY0004.
common::Result<xml::Node> context_node(const CallContext& call) {
  TRY_ASSIGN(Item item, context_item(call));
  if (!item.is_node()) return common::make_error("XPTY0004", "the context item is not a node");
  return item.node();
}

void define_node_accessor(FunctionLibrary& lib, std::string_view local, SequenceType result,
                          NodeAccessor accessor) {
  define(lib, local, 1, 1, {optional_node()}, result,
         [accessor](CallContext&, std::vector<Sequence>& args) -> common::Result<Sequence> {
           // An empty argument reaches the accessor as a default Node, so each accessor has to
           // cope with one. The accessor is a function pointer captured by value, which lets the
           // body outlive this call.
           return accessor(args[0].empty() ? xml::Node() : args[0].front().node());
         });
  // Only this form reads the call context, so only it is flagged as focus-dependent.
  define(
      lib, local, 0, 0, {}, result,
      [accessor](CallContext& call, std::vector<Sequence>&) -> common::Result<Sequence> {
        TRY_ASSIGN(xml::Node node, context_node(call));
        return accessor(node);
      },
      true);
}

}  // namespace xpath::functions
