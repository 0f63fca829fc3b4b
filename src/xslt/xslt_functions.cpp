/*
 * Fills a function library with the functions a stylesheet can call from its XPath expressions,
 * many of which depend on the state of the running transformation. Each definition pairs a name,
 * an arity range and a signature with a body that receives the evaluated arguments. A body takes
 * static facts such as prefixes and the base URI from call.statics, and reaches run-time state
 * through call.eval, often by way of its Transformer. Names passed as strings go through
 * resolve_lexical_qname and relative URIs through resolve_uri. Failures travel back as a Result
 * carrying an error code, which TRY_ASSIGN hands up to the caller.
 */
#include "xslt/xslt_functions.h"

#include <algorithm>
#include <cmath>

#include "xml/loader.h"
#include "xpath/casting.h"
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/name_chars.h"
#include "xpath/values.h"
#include "xslt/format_datetime.h"
#include "xslt/format_number.h"
#include "xslt/transformer.h"
#include "xslt/uri_resolution.h"

namespace xslt {

using common::Result;
using xpath::AtomicType;
using xpath::AtomicValue;
using xpath::CallContext;
using xpath::Item;
using xpath::Sequence;
using namespace xpath::functions;

namespace {

using Args = std::vector<Sequence>;

// A null Transformer becomes an error here, so bodies that fetch theirs through this helper can
// use the pointer without testing it. function-available calls transformer_of directly, because it
// can answer without one.
Result<Transformer*> transformer(const CallContext& call) {
  Transformer* tx = transformer_of(call.eval);
  if (!tx) return common::make_error("XPDY0002", "XSLT function called outside a transformation");
  return tx;
}

// Resolves a lexical QName given as a string argument, with the default namespace for
// unprefixed names.
Result<xml::NameId> resolve_lexical_qname(const CallContext& call, std::string_view lexical,
                                          std::string_view unprefixed_ns, const char* code) {
  // Surrounding XML whitespace is dropped first, so " a:b " and "a:b" name the same thing;
  // whitespace inside the name is left for the NCName checks to reject.
  size_t b = 0, e = lexical.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && space(lexical[b])) ++b;
  while (e > b && space(lexical[e - 1])) --e;
  lexical = lexical.substr(b, e - b);
  // The braced form carries its own namespace, so neither the prefix resolver nor unprefixed_ns is
  // consulted. In "Q{u}a" the closing brace is at index 3, which makes the URI 3 - 2 = 1 character
  // long and leaves "a" as the local name.
  if (lexical.size() > 2 && lexical[0] == 'Q' && lexical[1] == '{') {
    size_t close = lexical.find('}');
    if (close == std::string_view::npos ||
        !xpath::functions::is_ncname(lexical.substr(close + 1))) {
      return common::make_error(code, "invalid EQName '" + std::string(lexical) + "'");
    }
    return xml::name_pool().name(lexical.substr(2, close - 2), lexical.substr(close + 1));
  }
  // Only the first colon splits the name. In "a:b:c" the local part would be "b:c", which is no
  // NCName, so the whole string is rejected with the caller's error code.
  size_t colon = lexical.find(':');
  bool well_formed = colon == std::string_view::npos
                         ? xpath::functions::is_ncname(lexical)
                         : xpath::functions::is_ncname(lexical.substr(0, colon)) &&
                               xpath::functions::is_ncname(lexical.substr(colon + 1));
  if (!well_formed) {
    return common::make_error(code, "invalid QName '" + std::string(lexical) + "'");
  }
  if (colon == std::string_view::npos) return xml::name_pool().name(unprefixed_ns, lexical);
  std::string_view prefix = lexical.substr(0, colon);
  std::optional<std::string> uri;
  // The resolver may be unset, and then each prefixed name ends in the undeclared prefix error. An
  // empty optional means undeclared, which differs from a prefix bound to an empty string.
  if (call.statics.resolve_prefix) uri = call.statics.resolve_prefix(prefix);
  if (!uri) return common::make_error(code, "undeclared prefix '" + std::string(prefix) + "'");
  return xml::name_pool().name(*uri, lexical.substr(colon + 1));
}

xpath::SequenceType any_atomic_star() { return any_number_of(AtomicType::AnyAtomic); }

// The letter between the numbers keeps ids apart: document 1, node 23 gives "d1e23", while
// document 12, node 3 gives "d12e3". The leading letter lets the id serve as an XML name. The same
// node gives the same id for as long as its document's serial and its index stay the same.
std::string generate_id(const xml::Node& node) {
  return "d" + std::to_string(node.document()->serial()) + "e" + std::to_string(node.index());
}

// Returns the file's text as UTF-8, or the error code the caller passes on. The file is read
// before the encoding name is judged, so an unreadable file with an unsupported encoding reports
// XTDE1170, not XTDE1190.
Result<std::string> read_text_file(const std::string& uri, std::string_view encoding) {
  std::string path = xml::path_for_file_uri(uri);
  if (path.empty()) return common::make_error("XTDE1170", "only local files can be read: " + uri);
  // Regular files only, size-bounded: a device or FIFO must neither hang nor grow forever.
  Result<std::string> contents = xml::read_regular_file(path);
  if (!contents.ok()) return common::make_error("XTDE1170", "cannot read " + uri);
  std::string text = std::move(contents).value();
  // The UTF-8 byte order mark is not part of the text. It is removed ahead of the encoding
  // branches, so this applies whichever encoding was asked for.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::string enc(encoding);
  // Encoding names compare without regard to case. Only this copy is lowered, so the error below
  // can quote the name as the stylesheet wrote it.
  std::transform(enc.begin(), enc.end(), enc.begin(), [](unsigned char c) { return std::tolower(c); });
  if (enc == "iso-8859-1" || enc == "latin1") {
    std::string utf8;
    // Latin-1 byte values equal their code points, so each byte from 0x80 up becomes exactly two
    // UTF-8 bytes. For 0xE9 the lead byte is 0xC0 | 3 = 0xC3 and the second is 0x80 | 0x29 = 0xA9.
    for (unsigned char c : text) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }
  // An empty name means the caller gave no encoding and is treated as UTF-8. ASCII needs no
  // conversion because it is a subset of UTF-8.
  if (!enc.empty() && enc != "utf-8" && enc != "utf8" && enc != "us-ascii") {
    return common::make_error("XTDE1190", "unsupported encoding '" + std::string(encoding) + "'");
  }
  return text;
}

// XPath 3.0 functions that stylesheets of the newer Schematron compilers call (the XPath
// 2.0 library leaves them out, as an XPath 2.0 processor must).
void register_xpath30_functions(xpath::FunctionLibrary& lib) {
  // This form takes no separator: the items (1, 2, 3) give "123", and an empty sequence gives the
  // empty string.
  define(lib, "string-join", 1, 1, {any_atomic_star()}, one(AtomicType::String),
         [](CallContext&, Args& args) -> Result<Sequence> {
           std::string out;
           for (const Item& item : args[0]) out += item.atomic().to_string();
           return string_result(std::move(out));
         });
}

void register_context_functions(xpath::FunctionLibrary& lib) {
  define(lib, "current", 0, 0, {}, optional_item(),
         [](CallContext& call, Args&) -> Result<Sequence> {
           // The current item is read from the evaluation state and needs no Transformer, so this
           // body reports its own error when there is none.
           if (!call.eval.current) return common::make_error("XPDY0002", "current() has no current item");
           return Sequence(*call.eval.current);
         },
         true);

  define(lib, "current-group", 0, 0, {}, items(),
         [](CallContext& call, Args&) -> Result<Sequence> {
           TRY_ASSIGN(Transformer * tx, transformer(call));
           // Having no active group is not an error: the result is just the empty sequence. The
           // tests run from the outer pointer inwards, since each one guards the next dereference.
           if (!tx->active || !tx->active->group) return Sequence();
           return tx->active->group->group;
         },
         true);
  define(lib, "current-grouping-key", 0, 0, {}, optional(AtomicType::AnyAtomic),
         [](CallContext& call, Args&) -> Result<Sequence> {
           TRY_ASSIGN(Transformer * tx, transformer(call));
           // A group may be active without a key, so the key is tested separately before it is
           // dereferenced.
           if (!tx->active || !tx->active->group || !tx->active->group->key) return Sequence();
           return Sequence(Item(*tx->active->group->key));
         },
         true);
  define(lib, "regex-group", 1, 1, {one(AtomicType::Integer)}, one(AtomicType::String),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(Transformer * tx, transformer(call));
           int64_t n = integer_arg(args[0]);
           // A number with no matching entry gives the empty string, as does a call with no active
           // regex. With three entries, 0 to 2 return text, while 3 and -1 return "".
           if (!tx->active || !tx->active->regex || n < 0 ||
               static_cast<size_t>(n) >= tx->active->regex->groups.size()) {
             return string_result("");
           }
           return string_result(tx->active->regex->groups[static_cast<size_t>(n)]);
         },
         true);
}

void register_node_functions(xpath::FunctionLibrary& lib) {
  define(lib, "generate-id", 0, 0, {}, one(AtomicType::String),
         [](CallContext& call, Args&) -> Result<Sequence> {
           TRY_ASSIGN(xml::Node node, context_node(call));
           return string_result(generate_id(node));
         },
         true);
  define(lib, "generate-id", 1, 1, {optional_node()}, one(AtomicType::String),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           // An empty argument gives the empty string and does not fall back to the context node;
           // only the form without arguments uses that.
           if (args[0].empty()) return string_result("");
           return string_result(generate_id(args[0][0].node()));
         });

  // Looks up each requested value in the index of the named key, then keeps the nodes that lie at
  // or below one chosen top node. The two-argument form takes the root of the context node as top,
  // so it searches the whole document.
  define(lib, "key", 2, 3, {one(AtomicType::String), any_atomic_star(), one_node()}, nodes(),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(Transformer * tx, transformer(call));
           TRY_ASSIGN(xml::NameId name, resolve_lexical_qname(call, string_or_empty(args[0]), "", "XTDE1260"));
           xml::Node top;
           if (args.size() > 2) {
             top = args[2][0].node();
             // The third argument may be any node, but the tree it belongs to must be rooted in a
             // document node, because the index is requested for that root.
             if (!top.root().is(xml::NodeKind::Document)) {
               return common::make_error("XTDE1270", "key() needs a node in a document");
             }
           } else {
             TRY_ASSIGN(xml::Node context, context_node(call));
             top = context.root();
             if (!top.is(xml::NodeKind::Document)) {
               return common::make_error("XTDE1270", "key() needs a context node in a document");
             }
           }
           // The index covers the whole document even when top is an inner node; narrowing to the
           // subtree happens below, as matches are collected.
           TRY_ASSIGN(const KeyIndex* index, tx->key_index(name, top.root()));
           xpath::CompareOptions options;
           std::vector<xml::Node> found;
           for (const Item& v : args[1]) {
             AtomicValue value = v.atomic();
             // 1.0 mode compares key values as strings.
             if (call.statics.xpath1_compatible && !xpath::is_string_type(value.type())) {
               value = AtomicValue::make_string(value.to_string());
             }
             // Key values match by eq, and NaN is equal to nothing.
             if (value.is_numeric() && std::isnan(value.to_double())) continue;
             // The lookup value must be turned into the same equality_key form as the stored
             // entries, or equal values would miss each other. A value without an entry simply
             // adds nothing.
             auto it = index->entries.find(xpath::equality_key(value, options));
             if (it == index->entries.end()) continue;
             for (const xml::Node& n : it->second) {
               // A document node as top accepts each match without an ancestor test. Otherwise the
               // node has to be top itself or one of its descendants.
               if (top.is(xml::NodeKind::Document) || n == top || top.is_ancestor_of(n)) found.push_back(n);
             }
           }
           // Several values can find the same node twice and mix the order of their matches, so
           // the nodes are sorted before std::unique, which only removes neighbours. A single
           // value skips this and relies on its index entry already being in document order
           // without repeats.
           if (args[1].size() > 1) {
             std::sort(found.begin(), found.end(), xml::document_order_less);
             found.erase(std::unique(found.begin(), found.end()), found.end());
           }
           Sequence out;
           out.reserve(found.size());
           for (const xml::Node& n : found) out.push_back(Item(n));
           return out;
         },
         true);

  // Shared by both arities of document(). Each item of the first argument gives one URI to load,
  // and the first load that fails ends the whole call with its error.
  auto document_fn = [](CallContext& call, Args& args) -> Result<Sequence> {
    TRY_ASSIGN(Transformer * tx, transformer(call));
    std::vector<xml::Node> found;
    std::optional<std::string> base_override;
    // A second argument supplies one base URI for all references, taking precedence over the bases
    // chosen per item below.
    if (args.size() > 1) base_override = args[1][0].node().base_uri();
    for (const Item& item : args[0]) {
      std::string reference;
      std::string base;
      // A node's text is resolved against that node's own base URI, so a link found in a source
      // document is relative to that document. A plain string is relative to the static base URI
      // of the calling expression.
      if (item.is_node()) {
        reference = item.node().string_value();
        base = base_override ? *base_override : item.node().base_uri();
      } else {
        reference = item.atomic().to_string();
        base = base_override ? *base_override : call.statics.base_uri;
      }
      // An empty reference resolves to the base itself, so document("") asks for the document at
      // the static base URI.
      std::string uri = resolve_uri(base, reference);
      // The fragment is cut before loading, so "a.xml#x" and "a.xml" request the same URI and the
      // result is the document root in both cases.
      if (size_t hash = uri.find('#'); hash != std::string::npos) uri.resize(hash);
      if (uri.empty()) uri = base;
      TRY_ASSIGN(xml::DocumentPtr doc, tx->load_document(uri));
      found.push_back(doc->root());
    }
    // References that lead to the same loaded document contribute its root once. Sorting also
    // means the result need not follow the order of the arguments.
    std::sort(found.begin(), found.end(), xml::document_order_less);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    Sequence out;
    for (const xml::Node& n : found) out.push_back(Item(n));
    return out;
  };
  define(lib, "document", 1, 1, {items()}, nodes(), document_fn);
  define(lib, "document", 2, 2, {items(), one_node()}, nodes(), document_fn);

  define(lib, "unparsed-entity-uri", 1, 1, {one(AtomicType::String)}, one(AtomicType::AnyURI),
         [](CallContext&, Args&) -> Result<Sequence> { return any_uri_result(""); });
  define(lib, "unparsed-entity-public-id", 1, 1, {one(AtomicType::String)}, one(AtomicType::String),
         [](CallContext&, Args&) -> Result<Sequence> { return string_result(""); });

  define(lib, "unparsed-text", 1, 2, {optional(AtomicType::String), one(AtomicType::String)},
         optional(AtomicType::String), [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args[0].empty()) return Sequence();
           std::string uri = resolve_uri(call.statics.base_uri, string_or_empty(args[0]));
           // resolve_uri keeps the hash sign even when nothing follows it, so "a.txt#" is refused
           // here as well.
           if (uri.find('#') != std::string::npos) return common::make_error("XTDE1170", "fragment in URI " + uri);
           TRY_ASSIGN(std::string text, read_text_file(uri, args.size() > 1 ? string_or_empty(args[1]) : ""));
           return string_result(std::move(text));
         });
  define(lib, "unparsed-text-available", 1, 2, {optional(AtomicType::String), one(AtomicType::String)},
         one(AtomicType::Boolean), [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args[0].empty()) return boolean_result(false);
           std::string uri = resolve_uri(call.statics.base_uri, string_or_empty(args[0]));
           // The answer comes from reading and converting the whole file and then discarding the
           // text. A missing file or an encoding that read_text_file rejects therefore gives false
           // and not an error, at the cost of a full read.
           return boolean_result(read_text_file(uri, args.size() > 1 ? string_or_empty(args[1]) : "").ok());
         });
}

// Finds the format for format-number(). The name 0 stands for the unnamed format, used when there
// is no third argument.
Result<DecimalFormat> decimal_format(const CallContext& call, const Args& args) {
  TRY_ASSIGN(Transformer * tx, transformer(call));
  xml::NameId name = 0;
  if (args.size() > 2) {
    TRY_ASSIGN(name, resolve_lexical_qname(call, string_or_empty(args[2]), "", "XTDE1280"));
  }
  const auto& formats = tx->stylesheet().decimal_formats;
  auto it = formats.find(name);
  if (it != formats.end()) return it->second;
  // A stylesheet need not declare the unnamed format, so a default-constructed one fills in. A
  // named format has no such fallback. The error below can read args[2] because a nonzero name can
  // only have come from it.
  if (name == 0) return DecimalFormat{};
  return common::make_error("XTDE1280", "no decimal format named '" + std::string(string_or_empty(args[2])) + "'");
}

void register_format_functions(xpath::FunctionLibrary& lib) {
  define(lib, "format-number", 2, 3,
         {optional(AtomicType::AnyAtomic), one(AtomicType::String), one(AtomicType::String)},
         one(AtomicType::String), [](CallContext& call, Args& args) -> Result<Sequence> {
           // The format is looked up before the value is examined, so an unknown format name is
           // reported even if the value is unsuitable too.
           TRY_ASSIGN(DecimalFormat format, decimal_format(call, args));
           // An empty first argument is formatted as NaN; it does not make the result empty.
           AtomicValue value = args[0].empty() ? AtomicValue::make_double(std::numeric_limits<double>::quiet_NaN())
                                               : args[0][0].atomic();
           if (!value.is_numeric()) {
             // Untyped values (and anything, in 1.0 mode) convert as number() does.
             if (!value.is(AtomicType::UntypedAtomic) && !call.statics.xpath1_compatible) {
               return common::make_error("XPTY0004", "format-number() needs a numeric value");
             }
             common::Result<AtomicValue> d = xpath::cast_atomic(value, AtomicType::Double);
             // A cast that fails yields NaN and no error, so untyped text such as "abc" is
             // formatted as NaN. A typed string outside 1.0 mode never gets here, having raised
             // XPTY0004 above.
             value = d ? *d : AtomicValue::make_double(std::numeric_limits<double>::quiet_NaN());
           }
           TRY_ASSIGN(std::string s, format_number(value, string_or_empty(args[1]), format));
           return string_result(std::move(s));
         });
  struct DateFn {
    const char* name;
    AtomicType type;
  };
  // The three functions differ only in name and in the type of their first argument, so one body
  // serves them all. It captures nothing and so does not depend on the loop variable after the
  // loop ends.
  for (DateFn f : {DateFn{"format-date", AtomicType::Date}, DateFn{"format-time", AtomicType::Time},
                   DateFn{"format-dateTime", AtomicType::DateTime}}) {
    auto body = [](CallContext& call, Args& args) -> Result<Sequence> {
      // An absent date or time gives an empty result, before the picture string is looked at.
      if (args[0].empty()) return Sequence();
      std::string_view lang = args.size() > 2 ? string_or_empty(args[2]) : std::string_view();
      std::string_view calendar = args.size() > 3 ? string_or_empty(args[3]) : std::string_view();
      std::string_view place = args.size() > 4 ? string_or_empty(args[4]) : std::string_view();
      TRY_ASSIGN(std::string s,
                 format_date_time(args[0][0].atomic(), string_or_empty(args[1]), lang, calendar, place));
      return string_result(std::move(s));
    };
    // Only two and five arguments are accepted, so language, calendar and place are given together
    // or not at all. In the long form each of them may still be an empty sequence, which
    // string_or_empty turns into an empty string.
    define(lib, f.name, 2, 2, {optional(f.type), one(AtomicType::String)}, optional(AtomicType::String), body);
    define(lib, f.name, 5, 5,
           {optional(f.type), one(AtomicType::String), optional(AtomicType::String), optional(AtomicType::String),
            optional(AtomicType::String)},
           optional(AtomicType::String), body);
  }
}

// Lists the names element-available() reports for the XSLT namespace. Declarations such as
// "template" and dependent elements such as "when" or "sort" are absent and give false. A further
// instruction is reported only once its name is added here.
bool is_known_instruction(std::string_view local) {
  static const char* const kInstructions[] = {
      "analyze-string", "apply-imports", "apply-templates", "attribute", "call-template", "choose",
      "comment", "copy", "copy-of", "document", "element", "fallback", "for-each", "for-each-group",
      "if", "message", "namespace", "next-match", "number", "perform-sort", "processing-instruction",
      "result-document", "sequence", "text", "value-of", "variable"};
  for (const char* i : kInstructions) {
    if (local == i) return true;
  }
  return false;
}

void register_reflection_functions(xpath::FunctionLibrary& lib) {
  define(lib, "system-property", 1, 1, {one(AtomicType::String)}, one(AtomicType::String),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(xml::NameId name, resolve_lexical_qname(call, string_or_empty(args[0]), "", "XTDE1390"));
           // An unprefixed name is in no namespace and therefore gives the empty string: with xsl
           // bound to the XSLT namespace, "xsl:version" returns "2.0" but "version" returns "".
           if (xml::name_pool().ns_uri(name) != xml::kXsltNs) return string_result("");
           std::string_view local = xml::name_pool().local_name(name);
           static const std::pair<const char*, const char*> kProperties[] = {
               {"version", "2.0"},
               {"vendor", "einvoice-check"},
               {"vendor-url", ""},
               {"product-name", "einvoice-check"},
               {"product-version", "0.1.0"},
               {"is-schema-aware", "no"},
               {"supports-serialization", "no"},
               {"supports-backwards-compatibility", "yes"},
               {"supports-namespace-axis", "no"},
           };
           for (const auto& [key, value] : kProperties) {
             if (local == key) return string_result(value);
           }
           // An unknown property in the XSLT namespace is answered like one from any other
           // namespace, with an empty string and no error.
           return string_result("");
         });
  define(lib, "element-available", 1, 1, {one(AtomicType::String)}, one(AtomicType::Boolean),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           // Unprefixed element names take the default namespace in scope, found by resolving the
           // empty prefix. Where that is the XSLT namespace, a plain "if" is available; with no
           // default it is in no namespace and is not.
           std::string def = call.statics.resolve_prefix ? call.statics.resolve_prefix("").value_or("") : "";
           TRY_ASSIGN(xml::NameId name, resolve_lexical_qname(call, string_or_empty(args[0]), def, "XTDE1440"));
           return boolean_result(xml::name_pool().ns_uri(name) == xml::kXsltNs &&
                                 is_known_instruction(xml::name_pool().local_name(name)));
         });
  define(lib, "function-available", 1, 2, {one(AtomicType::String), one(AtomicType::Integer)},
         one(AtomicType::Boolean), [](CallContext& call, Args& args) -> Result<Sequence> {
           // Unlike the element and type checks, unprefixed names here belong to the standard
           // function namespace.
           TRY_ASSIGN(xml::NameId name, resolve_lexical_qname(call, string_or_empty(args[0]), xml::kFnNs, "XTDE1400"));
           std::string_view ns = xml::name_pool().ns_uri(name);
           // Names in the schema namespace are constructor functions, which are not searched for
           // in a library. Each known type has one taking a single argument, so "xs:date" is
           // available with arity 1 or none stated, but not with arity 2.
           if (ns == xml::kXsNs) {
             bool known = xpath::type_from_local_name(xml::name_pool().local_name(name)).has_value();
             return boolean_result(known && (args.size() < 2 || integer_arg(args[1]) == 1));
           }
           Transformer* tx = transformer_of(call.eval);
           // Without a transformation there are no host functions to consult, and the answer rests
           // on the standard library alone.
           const xpath::FunctionLibrary* host = tx ? tx->stylesheet().host_functions.get() : nullptr;
           // With no arity given, any function of that name will do; otherwise name and arity must
           // both match one definition.
           auto available = [&](const xpath::FunctionLibrary& l) {
             if (args.size() < 2) return l.has_name(name);
             return l.find(name, static_cast<int>(integer_arg(args[1]))) != nullptr;
           };
           bool found = available(xpath::standard_library()) || (host && available(*host));
           return boolean_result(found);
         });
  define(lib, "type-available", 1, 1, {one(AtomicType::String)}, one(AtomicType::Boolean),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(xml::NameId name, resolve_lexical_qname(call, string_or_empty(args[0]), "", "XTDE1428"));
           if (xml::name_pool().ns_uri(name) != xml::kXsNs) return boolean_result(false);
           std::string_view local = xml::name_pool().local_name(name);
           // The three literal names are accepted besides whatever type_from_local_name knows, so
           // they count as available without depending on that lookup.
           return boolean_result(xpath::type_from_local_name(local).has_value() || local == "anyType" ||
                                 local == "anySimpleType" || local == "untyped");
         });
}

}  // namespace

// Adds all groups to the given library. The registered bodies capture nothing and read their state
// from the CallContext on each call, so filling the library needs no running transformation.
void register_xslt_functions(xpath::FunctionLibrary& lib) {
  register_context_functions(lib);
  register_xpath30_functions(lib);
  register_node_functions(lib);
  register_format_functions(lib);
  register_reflection_functions(lib);
}

}  // namespace xslt
