/*
 * Builds QNames from text and takes them apart again. Both constructors split the text with
 * split_qname and finish in qname_result, differing only in where the namespace comes from: an
 * element's bindings or an explicit URI. A QName holds name pool ids, so the accessors look the
 * strings up in the pool. The last two functions read namespace bindings straight from an element.
 */
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/name_chars.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// Both views point into the text that was split, so that text must outlive them.
struct LexicalQName {
  std::string_view prefix, local;
};

// Splits at the first colon and leaves the prefix empty when there is none. "a:b:c" fails because
// the local part "b:c" contains a colon, and ":b" fails because an empty prefix is no NCName.
std::optional<LexicalQName> split_qname(std::string_view s) {
  size_t colon = s.find(':');
  LexicalQName q;
  if (colon == std::string_view::npos) {
    q.local = s;
  } else {
    q.prefix = s.substr(0, colon);
    q.local = s.substr(colon + 1);
    if (!is_ncname(q.prefix)) return std::nullopt;
  }
  if (!is_ncname(q.local)) return std::nullopt;
  return q;
}

// The strings are interned and only their ids are kept, so the views passed in need not outlive
// the call.
Sequence qname_result(std::string_view uri, std::string_view prefix, std::string_view local) {
  xml::NamePool& pool = xml::name_pool();
  QNameParts q;
  q.ns_uri = pool.intern(uri);
  q.prefix = pool.intern(prefix);
  q.local = pool.intern(local);
  return Sequence(Item(AtomicValue::make_qname(q)));
}

Result<Sequence> resolve_qname(CallContext&, Args& args) {
  if (args[0].empty()) return Sequence();
  std::string_view text = string_or_empty(args[0]);
  std::optional<LexicalQName> q = split_qname(text);
  if (!q) return common::make_error("FOCA0002", "not a lexical QName: " + std::string(text));
  // An unprefixed name looks up the empty prefix, so it takes the element's default namespace.
  std::optional<std::string_view> uri = args[1].front().node().lookup_namespace(q->prefix);
  // Only a written prefix must be bound. An unprefixed name with no default namespace goes on to
  // become a QName in no namespace.
  if (!uri && !q->prefix.empty())
    return common::make_error("FONS0004", "no namespace bound to prefix " + std::string(q->prefix));
  return qname_result(uri ? *uri : std::string_view(), q->prefix, q->local);
}

Result<Sequence> make_qname(CallContext&, Args& args) {
  std::string_view uri = string_or_empty(args[0]);
  std::string_view text = string_or_empty(args[1]);
  std::optional<LexicalQName> q = split_qname(text);
  if (!q) return common::make_error("FOCA0002", "not a lexical QName: " + std::string(text));
  // No element is consulted here, so a prefix cannot be resolved and is kept just as written. The
  // reverse case, a URI without a prefix, is accepted.
  if (uri.empty() && !q->prefix.empty())
    return common::make_error("FOCA0002", "a prefixed QName needs a namespace URI");
  return qname_result(uri, q->prefix, q->local);
}

// The pointer borrows from the argument, so it holds only while that sequence is alive and
// unchanged.
const QNameParts* qname_arg(const Sequence& s) {
  return s.empty() ? nullptr : &s.front().atomic().qname();
}

}  // namespace

void register_qname_functions(FunctionLibrary& lib) {
  define(lib, "resolve-QName", 2, 2, {optional(AtomicType::String), one_element()},
         optional(AtomicType::QName), resolve_qname);
  define(lib, "QName", 2, 2, {optional(AtomicType::String), one(AtomicType::String)},
         one(AtomicType::QName), make_qname);
  define(lib, "prefix-from-QName", 1, 1, {optional(AtomicType::QName)},
         optional(AtomicType::NCName), [](CallContext&, Args& args) -> Result<Sequence> {
           const QNameParts* q = qname_arg(args[0]);
           // Prefix id 0 means no prefix, which is answered like a missing QName: with the empty
           // sequence.
           if (!q || q->prefix == 0) return Sequence();
           return Sequence(Item(AtomicValue::make_string(
               std::string(xml::name_pool().str(q->prefix)), AtomicType::NCName)));
         });
  define(lib, "local-name-from-QName", 1, 1, {optional(AtomicType::QName)},
         optional(AtomicType::NCName), [](CallContext&, Args& args) -> Result<Sequence> {
           const QNameParts* q = qname_arg(args[0]);
           if (!q) return Sequence();
           return Sequence(Item(AtomicValue::make_string(
               std::string(xml::name_pool().str(q->local)), AtomicType::NCName)));
         });
  define(lib, "namespace-uri-from-QName", 1, 1, {optional(AtomicType::QName)},
         optional(AtomicType::AnyURI), [](CallContext&, Args& args) -> Result<Sequence> {
           const QNameParts* q = qname_arg(args[0]);
           if (!q) return Sequence();
           // Once there is a QName an item is returned, even if its URI is zero-length; only a
           // missing QName gives the empty sequence.
           return any_uri_result(std::string(xml::name_pool().str(q->ns_uri)));
         });
  define(lib, "namespace-uri-for-prefix", 2, 2, {optional(AtomicType::String), one_element()},
         optional(AtomicType::AnyURI), [](CallContext&, Args& args) -> Result<Sequence> {
           std::optional<std::string_view> uri =
               args[1].front().node().lookup_namespace(string_or_empty(args[0]));
           // An unbound prefix and one bound to an empty URI are treated alike.
           if (!uri || uri->empty()) return Sequence();
           return any_uri_result(std::string(*uri));
         });
  define(lib, "in-scope-prefixes", 1, 1, {one_element()}, any_number_of(AtomicType::String),
         [](CallContext&, Args& args) -> Result<Sequence> {
           Sequence out;
           xml::NamePool& pool = xml::name_pool();
           for (const xml::NamespaceBinding& b : args[0].front().node().in_scope_namespaces()) {
             // URI id 0 means that no namespace is bound, as after xmlns="", so the prefix is not
             // reported as in scope.
             if (b.uri == 0) continue;
             out.push_back(AtomicValue::make_string(std::string(pool.str(b.prefix))));
           }
           return out;
         });
}

}  // namespace xpath::functions
