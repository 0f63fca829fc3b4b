/*
 * Registers fn:doc, doc-available, collection, id and idref. The first two turn a URI into an
 * absolute one and fetch it through load; what they obtain is handed to the dynamic context with
 * retain. collection resolves its URI the same way but asks the context directly. The ID functions
 * first require a tree rooted at a document node, then id scans that document's records for
 * matching attributes.
 */
#include <algorithm>
#include <unordered_set>

#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/functions/uri_resolution.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// The argument is the index of an attribute record. A declaration is a pair of element name and
// attribute name, so the same attribute name can be an ID on one element and not on another.
bool is_declared_id(const xml::Document& doc, uint32_t attribute) {
  const auto& declared = doc.id_attributes();
  if (declared.empty()) return false;
  xml::NameId element = doc.record(doc.record(attribute).parent).name;
  xml::NameId name = doc.record(attribute).name;
  return std::find(declared.begin(), declared.end(), std::make_pair(element, name)) != declared.end();
}

Result<std::string> absolute_document_uri(const CallContext& call, std::string_view uri) {
  if (!is_valid_uri_reference(uri))
    return common::make_error("FODC0005", "invalid document URI " + std::string(uri));
  if (uri.find('#') != std::string_view::npos)
    return common::make_error("FODC0005",
                              "a document URI cannot have a fragment: " + std::string(uri));
  // With no base URI a relative reference is returned unchanged, and it is left to the loader to
  // accept or refuse it.
  if (is_absolute_uri(uri) || call.statics.base_uri.empty()) return std::string(uri);
  std::optional<std::string> resolved = resolve_uri_reference(uri, call.statics.base_uri);
  if (!resolved)
    return common::make_error("FODC0005", "cannot resolve document URI " + std::string(uri));
  return std::move(*resolved);
}

// Success means that the dynamic context exists, which is why callers use it afterwards without a
// check. The pointer can still be null, so they must test that as well as the error.
Result<xml::DocumentPtr> load(CallContext& call, std::string_view uri) {
  TRY_ASSIGN(std::string absolute, absolute_document_uri(call, uri));
  if (!call.eval.dynamic) return common::make_error("FODC0002", "no documents can be loaded here");
  return call.eval.dynamic->load_document(absolute);
}

Result<xml::Node> document_root_of(const xml::Node& node) {
  xml::Node root = node.root();
  if (!root.is(xml::NodeKind::Document))
    return common::make_error("FODC0001", "the node is not in a tree rooted at a document node");
  return root;
}

// Elements carrying an xml:id among the whitespace-separated IDs, in document order;
// for an ID given to several elements, the first.
Sequence elements_with_ids(const xml::Node& root, const Sequence& id_lists) {
  std::unordered_set<std::string> wanted;
  for (const Item& item : id_lists) {
    // Normalizing first leaves single spaces between IDs and none at the ends, so the split below
    // yields no empty entries.
    std::string list = normalize_space(item.atomic().str());
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      wanted.emplace(list.substr(start, end - start));
      start = end + 1;
    }
  }
  Sequence out;
  if (wanted.empty()) return out;
  static const xml::NameId kXmlId = xml::name_pool().name(xml::kXmlNs, "id");
  const xml::Document* doc = root.document();
  for (uint32_t i = 0; i < doc->size(); ++i) {
    const xml::NodeRecord& r = doc->record(i);
    if (r.kind != xml::NodeKind::Attribute) continue;
    if (r.name != kXmlId && !is_declared_id(*doc, i)) continue;
    auto it = wanted.find(normalize_space(doc->value(i)));
    if (it == wanted.end()) continue;
    // Removing the ID once it is matched makes the first element win; a later one with the same ID
    // finds nothing.
    wanted.erase(it);
    out.push_back(xml::Node(doc, r.parent));
  }
  return out;
}

}  // namespace

void register_document_functions(FunctionLibrary& lib) {
  define(lib, "doc", 1, 1, {optional(AtomicType::String)}, optional_document(),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args[0].empty()) return Sequence();
           TRY_ASSIGN(xml::DocumentPtr doc, load(call, string_or_empty(args[0])));
           if (!doc) return common::make_error("FODC0002", "cannot retrieve document");
           // The root has to be read before doc is moved into the context on the next line.
           xml::Node root = doc->root();
           call.eval.dynamic->retain(std::move(doc));
           return Sequence(Item(root));
         });
  define(lib, "doc-available", 1, 1, {optional(AtomicType::String)}, one(AtomicType::Boolean),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args[0].empty()) return boolean_result(false);
           Result<xml::DocumentPtr> doc = load(call, string_or_empty(args[0]));
           // A malformed URI is reported as an error, while any other failure to load just means
           // false.
           if (!doc.ok() && doc.error().code == "FODC0005") return std::move(doc).error();
           if (!doc.ok() || !*doc) return boolean_result(false);
           call.eval.dynamic->retain(std::move(doc).value());
           return boolean_result(true);
         });
  define(lib, "collection", 0, 1, {optional(AtomicType::String)}, nodes(),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (!call.eval.dynamic) return common::make_error("FODC0002", "no collections are available");
           if (args.empty() || args[0].empty()) return call.eval.dynamic->collection("");
           Result<std::string> absolute = absolute_document_uri(call, string_or_empty(args[0]));
           // The message is kept but the code is changed, since collection reports a bad URI as
           // FODC0004 where doc uses FODC0005.
           if (!absolute.ok()) return common::make_error("FODC0004", absolute.error().message);
           return call.eval.dynamic->collection(*absolute);
         });

  SequenceType elements = nodes();
  elements.item.kind = ItemType::Kind::Element;
  define(lib, "id", 2, 2, {any_number_of(AtomicType::String), one_node()}, elements,
         [](CallContext&, Args& args) -> Result<Sequence> {
           // front() relies on the one_node() signature for a sequence that is not empty.
           TRY_ASSIGN(xml::Node root, document_root_of(args[1].front().node()));
           return elements_with_ids(root, args[0]);
         });
  define(
      lib, "id", 1, 1, {any_number_of(AtomicType::String)}, elements,
      [](CallContext& call, Args& args) -> Result<Sequence> {
        TRY_ASSIGN(xml::Node node, context_node(call));
        TRY_ASSIGN(xml::Node root, document_root_of(node));
        return elements_with_ids(root, args[0]);
      },
      true);
  // Without a DTD or schema no attribute is of type IDREF, so nothing refers to an ID.
  define(lib, "idref", 2, 2, {any_number_of(AtomicType::String), one_node()}, nodes(),
         [](CallContext&, Args& args) -> Result<Sequence> {
           // The result is empty either way, but the check still raises FODC0001 for a node
           // outside a document tree.
           TRY(document_root_of(args[1].front().node()));
           return Sequence();
         });
  define(
      lib, "idref", 1, 1, {any_number_of(AtomicType::String)}, nodes(),
      [](CallContext& call, Args&) -> Result<Sequence> {
        TRY_ASSIGN(xml::Node node, context_node(call));
        TRY(document_root_of(node));
        return Sequence();
      },
      true);
}

}  // namespace xpath::functions
