/*
 * Turns the calls that instructions make into one of three results: nodes in a tree builder, a
 * sequence of items, or a single string. TreeOutput keeps open elements and namespace bindings
 * beside the builder and declares what names need as they are written. SequenceOutput builds each
 * top-level node in a fresh TreeOutput, forwarding to it while depth_ is above zero.
 * SimpleContentOutput sends nested structure to a SequenceOutput and joins the string values that
 * come back. Start and end calls must pair up, and an element's namespaces and attributes must
 * precede its children.
 */
#include "xslt/output.h"

#include <string>

#include "xpath/atomic_type.h"
#include "xpath/values.h"

namespace xslt {

using common::Status;
using xml::NodeKind;

namespace {

xml::StrId ns_of(xml::NameId name) { return xml::name_pool().ns_of(name); }

// Appends an item's string value without building it apart first.
void append_string_value(std::string& out, const xpath::Item& item) {
  if (item.is_node()) {
    item.node().append_string_value(out);
    return;
  }
  const xpath::AtomicValue& value = item.atomic();
  // Going by the primitive type lets types derived from string share the direct append; other
  // values have to be formatted first.
  switch (xpath::primitive_type(value.type())) {
    case xpath::AtomicType::UntypedAtomic:
    case xpath::AtomicType::String:
    case xpath::AtomicType::AnyURI:
      out += value.str();
      return;
    default:
      out += value.to_string();
  }
}

}  // namespace

// ---------------------------------------------------------------- TreeOutput

std::optional<xml::StrId> TreeOutput::lookup(xml::StrId prefix) const {
  static const xml::StrId xml_prefix = xml::name_pool().intern("xml");
  static const xml::StrId xml_uri = xml::name_pool().intern(xml::kXmlNs);
  // Answered before the cache and the bindings, so no entry in either can change it.
  if (prefix == xml_prefix) return xml_uri;  // bound everywhere, never declared
  // Elements of one name are written under one scope again and again: their prefix is
  // found without a scan.
  Lookup& cached = lookups_[prefix % kLookups];
  // A hit needs both the scope number and the prefix to match, as different prefixes can share a
  // slot. A prefix found unbound is cached too, as an empty uri.
  if (cached.scope == scope_ && cached.prefix == prefix) return cached.uri;
  std::optional<xml::StrId> uri;
  // Runs from the newest binding back, so an inner declaration hides an outer one of the same
  // prefix.
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->first == prefix) {
      uri = it->second;
      break;
    }
  }
  cached = Lookup{scope_, prefix, uri};
  return uri;
}

// Bindings from the open element's mark onwards are its own; those before it are inherited.
bool TreeOutput::declared_on_open_element(xml::StrId prefix) const {
  size_t begin = open_.empty() ? 0 : open_.back().mark;
  for (size_t i = begin; i < bindings_.size(); ++i) {
    if (bindings_[i].first == prefix) return true;
  }
  return false;
}

void TreeOutput::declare(xml::StrId prefix, xml::StrId uri) {
  builder_.namespace_declaration(prefix, uri);
  bindings_.emplace_back(prefix, uri);
  // Each declaration gets a number not used before, so a scope number stands for one exact set of
  // bindings. That is what keeps entries in lookups_ and in_scope_sets_ valid without clearing
  // them.
  scope_ = ++last_scope_;
}

Status TreeOutput::start_document() {
  // A document node inside content contributes its children.
  ++document_depth_;
  // The depth recorded here tells later calls whether a child element has been opened since.
  document_marks_.push_back(builder_.depth());
  previous_atomic_ = false;
  return Status::success();
}

// A document node merged into an element's content still cannot own attributes or
// namespaces: those written before any child element opens belong to it, not to the
// enclosing element.
bool TreeOutput::directly_inside_document() const {
  return !document_marks_.empty() && document_marks_.back() == builder_.depth();
}

Status TreeOutput::end_document() {
  if (document_depth_ > 0) --document_depth_;
  if (!document_marks_.empty()) document_marks_.pop_back();
  previous_atomic_ = false;
  return Status::success();
}

Status TreeOutput::start_element(xml::NameId name, xml::StrId prefix) {
  previous_atomic_ = false;
  builder_.start_element(name, prefix);
  xml::StrId uri = ns_of(name);
  // The mark and scope are saved before any declaration below, so end_element also removes the one
  // made for the element's own name.
  open_.push_back(OpenElement{bindings_.size(), scope_, prefix, uri});
  std::optional<xml::StrId> bound = lookup(prefix);
  // A bound prefix is redeclared if its URI differs; an unbound one is declared only if there is a
  // URI. An element in no namespace below a default namespace thus declares the empty prefix with
  // URI 0, while at the top it declares nothing.
  if (bound ? *bound != uri : (uri != 0)) declare(prefix, uri);
  return Status::success();
}

Status TreeOutput::end_element() {
  previous_atomic_ = false;
  builder_.end_element();
  if (!open_.empty()) {
    // Drops this element's declarations and returns to the parent's scope number. Lookups cached
    // under that number hold again, because the bindings are the same as before.
    bindings_.resize(open_.back().mark);
    scope_ = open_.back().scope;
    open_.pop_back();
  }
  return Status::success();
}

// Adds a binding to the open element, subject to the checks XSLT asks for. They run from place to
// content: first whether an element can take it at all, then whether it clashes with bindings
// already there.
Status TreeOutput::namespace_node(xml::StrId prefix, xml::StrId uri) {
  previous_atomic_ = false;
  if (directly_inside_document()) {
    return common::make_error("XTDE0420", "a document node cannot have a namespace node");
  }
  if (!builder_.element_open()) {
    // With nothing open around it, the namespace becomes a node without a parent.
    if (builder_.depth() == 0) {
      builder_.namespace_node(prefix, xml::name_pool().str(uri));
      return Status::success();
    }
    return common::make_error("XTDE0420", "a namespace node needs an element to belong to");
  }
  if (builder_.has_children()) {
    return common::make_error("XTDE0410", "namespace node added after the element's children");
  }
  // A default namespace here would pull the element's unprefixed name into it.
  if (prefix == 0 && uri != 0 && !open_.empty() && open_.back().uri == 0) {
    return common::make_error("XTDE0440", "an element in no namespace cannot have a default namespace");
  }
  std::optional<xml::StrId> bound = lookup(prefix);
  // An equal binding in scope, inherited or the element's own, needs no second declaration, so
  // duplicates are harmless.
  if (bound && *bound == uri) return Status::success();
  if (declared_on_open_element(prefix)) {
    if (prefix == 0) return Status::success();  // the element's own default namespace wins
    return common::make_error("XTDE0430", "two namespace nodes bind prefix '" +
                                              std::string(xml::name_pool().str(prefix)) + "'");
  }
  declare(prefix, uri);
  return Status::success();
}

// A literal result element repeats its set in the same place over and over (a report
// entry per rule fired): once the whole set was found in scope there, the per-binding
// checks are skipped.
Status TreeOutput::namespace_nodes(const NamespaceSet& set) {
  if (set.empty()) return Status::success();
  // The shortcut applies only while the element has no declaration of its own and could still take
  // one. Otherwise the full path runs, with its error checks.
  bool fresh_element = !open_.empty() && bindings_.size() == open_.back().mark &&
                       builder_.element_open() && !builder_.has_children() && !directly_inside_document();
  if (!fresh_element) return Output::namespace_nodes(set);
  if (!in_scope_sets_) in_scope_sets_ = std::make_unique<InScopeSet[]>(kInScopeSets);
  auto address = reinterpret_cast<uintptr_t>(&set);
  // The slot is picked from the set's address, so two sets may share one and overwrite each other;
  // the full comparison below turns that into a miss, not a wrong answer.
  InScopeSet& slot = in_scope_sets_[((address >> 4) ^ (address >> 12)) % kInScopeSets];
  xml::StrId element_uri = open_.back().uri;
  // The element's URI is part of the key because the default namespace check in namespace_node
  // depends on it, not only on the scope.
  if (slot.set == &set && slot.scope == scope_ && slot.element_uri == element_uri) {
    previous_atomic_ = false;
    return Status::success();
  }
  TRY(Output::namespace_nodes(set));
  // Remembered only if the set added no declaration, that is, if all of it was in scope already.
  // An error has returned before this point.
  if (bindings_.size() == open_.back().mark) slot = InScopeSet{&set, scope_, element_uri};
  return Status::success();
}

Status TreeOutput::attribute(xml::NameId name, xml::StrId prefix, std::string_view value) {
  return add_attribute(name, prefix, value, false);
}

Status TreeOutput::literal_attribute(xml::NameId name, xml::StrId prefix, std::string_view value) {
  return add_attribute(name, prefix, value, true);
}

// Settles the prefix before the attribute reaches the builder. A free or matching prefix is kept;
// one that clashes on this element is replaced by another already bound to the URI, or by a new
// one. The namespace comes from the name, so changing the prefix leaves the attribute's identity
// alone.
Status TreeOutput::add_attribute(xml::NameId name, xml::StrId prefix, std::string_view value, bool literal) {
  previous_atomic_ = false;
  if (directly_inside_document()) {
    return common::make_error("XTDE0420", "a document node cannot have an attribute");
  }
  if (!builder_.element_open()) {
    if (builder_.depth() == 0) return builder_.attribute(name, prefix, value);
    return common::make_error("XTDE0420", "an attribute needs an element to belong to");
  }
  if (builder_.has_children()) {
    return common::make_error("XTDE0410", "attribute '" +
                                              std::string(xml::name_pool().local_name(name)) +
                                              "' added after the element's children");
  }
  xml::StrId uri = ns_of(name);
  // An attribute in no namespace must be written without a prefix.
  if (uri == 0) {
    prefix = 0;
  } else {
    xml::NamePool& pool = xml::name_pool();
    std::optional<xml::StrId> bound = prefix ? lookup(prefix) : std::nullopt;
    // The prefix cannot be rebound on this element when the element's own name or an
    // earlier declaration here uses it for another namespace.
    bool taken = bound && *bound != uri &&
                 (declared_on_open_element(prefix) ||
                  (!open_.empty() && open_.back().prefix == prefix));
    // A prefix that only an ancestor binds to another URI is not taken: it can be redeclared on
    // this element by the branch below.
    if (prefix == 0 || taken) {
      // Reuse a prefix already bound to the URI, or invent one.
      xml::StrId chosen = 0;
      for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        // The default namespace does not apply to attributes, so the empty prefix is passed over.
        // The second lookup skips a binding hidden by a newer one: with p bound to A inside p
        // bound to B, p does not serve for B.
        if (it->first != 0 && it->second == uri && lookup(it->first) == uri) {
          chosen = it->first;
          break;
        }
      }
      for (int n = prefix ? 1 : 0; chosen == 0; ++n) {  // ns0, or p_1 for a clashing p
        std::string candidate = (prefix ? std::string(pool.str(prefix)) + "_" : "ns") + std::to_string(n);
        xml::StrId id = pool.intern(candidate);
        // A candidate bound in scope to any URI is skipped. If p clashes and p_1 is in use, the
        // next try is p_2; without a prefix the tries are ns0, ns1 and so on.
        if (!lookup(id)) {
          declare(id, uri);
          chosen = id;
        }
      }
      prefix = chosen;
    } else if (!bound || *bound != uri) {
      declare(prefix, uri);
    }
  }
  return literal ? builder_.literal_attribute(name, prefix, value) : builder_.attribute(name, prefix, value);
}

Status TreeOutput::text(std::string_view text) {
  previous_atomic_ = false;
  // Empty text makes no node when neither an element nor a document surrounds it; in other places
  // the builder is given it.
  if (builder_.depth() == 0 && document_depth_ == 0 && text.empty()) return Status::success();
  builder_.text(text);
  return Status::success();
}

Status TreeOutput::literal_text(std::string_view text) {
  previous_atomic_ = false;
  if (builder_.depth() == 0 && document_depth_ == 0 && text.empty()) return Status::success();
  builder_.literal_text(text);
  return Status::success();
}

Status TreeOutput::comment(std::string_view text) {
  previous_atomic_ = false;
  builder_.comment(text);
  return Status::success();
}

Status TreeOutput::processing_instruction(xml::NameId target, std::string_view data) {
  previous_atomic_ = false;
  builder_.processing_instruction(target, data);
  return Status::success();
}

Status TreeOutput::copy(const xml::Node& node) {
  switch (node.kind()) {
    case NodeKind::Document:
      // A document node is replaced by its children, as in start_document.
      for (xml::Node c = node.first_child(); c; c = c.next_sibling()) TRY(copy(c));
      return Status::success();
    case NodeKind::Attribute:
      return add_attribute(node.name(), xml::name_pool().intern(node.prefix()), node.value(), true);
    case NodeKind::Namespace:
      // A namespace node carries its prefix as its local name and its URI as its value.
      return namespace_node(xml::name_pool().intern(xml::name_pool().local_name(node.name())),
                            xml::name_pool().intern(node.value()));
    case NodeKind::Text:
      builder_.text(node.value());
      return Status::success();
    case NodeKind::Element:
      return copy_element(node, true, true);
    default:
      return builder_.copy_node(node);
  }
}

// Copies through the fixup so that namespaces already in scope are not declared again.
Status TreeOutput::copy_element(const xml::Node& element, bool outermost, bool with_namespaces) {
  xml::NamePool& pool = xml::name_pool();
  // Goes through the same calls as a constructed element, so the copy gets its declarations from
  // its new surroundings. Namespaces come next, so that attributes find their prefixes bound, and
  // children last.
  TRY(start_element(element.name(), pool.intern(element.prefix())));
  if (!with_namespaces) {
    // Only the declarations the names need, which the fixup adds.
  } else if (outermost) {
    // The top of the copy leaves its ancestors behind, so it needs every binding in scope there.
    // Elements further down add only their own declarations, as the rest reach them through the
    // copied parents.
    for (const xml::NamespaceBinding& b : element.in_scope_namespaces()) {
      // A zero URI is an undeclaration and is not copied.
      if (b.uri != 0) TRY(namespace_node(b.prefix, b.uri));
    }
  } else {
    uint32_t count = 0;
    const xml::NamespaceBinding* declared = element.declared_namespaces(&count);
    for (uint32_t i = 0; i < count; ++i) {
      if (declared[i].uri != 0) TRY(namespace_node(declared[i].prefix, declared[i].uri));
    }
  }
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    xml::Node a = element.attribute_at(i);
    TRY(add_attribute(a.name(), pool.intern(a.prefix()), a.value(), true));
  }
  for (xml::Node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Element)) {
      TRY(copy_element(c, false, with_namespaces));
    } else {
      TRY(copy(c));
    }
  }
  return end_element();
}

Status TreeOutput::item(const xpath::Item& item) {
  if (item.is_atomic()) {
    // Neighbouring atomic values are parted by one space, so 1 and 2 give "1 2". Each node or
    // markup call clears the flag, so nothing is put between a value and a node.
    if (previous_atomic_) builder_.text(" ");
    builder_.text(item.atomic().to_string());
    previous_atomic_ = true;
    return Status::success();
  }
  previous_atomic_ = false;
  return copy(item.node());
}

Status TreeOutput::item_without_namespaces(const xpath::Item& item) {
  if (item.is_node() && item.node().is(NodeKind::Element)) {
    previous_atomic_ = false;
    return copy_element(item.node(), true, false);
  }
  return this->item(item);
}

// ---------------------------------------------------------------- SequenceOutput

void SequenceOutput::begin_node() {
  // The builder has to exist first because the nested output holds a reference to it; end_node
  // takes them down in the reverse order.
  builder_ = std::make_unique<xml::TreeBuilder>();
  nested_ = std::make_unique<TreeOutput>(*builder_);
}

void SequenceOutput::end_node() {
  std::shared_ptr<xml::Document> doc = builder_->finish();
  nested_.reset();
  builder_.reset();
  // A builder that produced no nodes adds no item.
  if (doc && doc->size() > 0) {
    xml::Node root = doc->root();
    // dynamic_ is given a share of the document because the local pointer ends with this method
    // while the node in result_ lives on.
    dynamic_.retain(doc);
    result_.push_back(xpath::Item(root));
  }
}

Status SequenceOutput::start_document() {
  if (depth_ == 0) {
    begin_node();
    // Called on the builder itself, so a real document node arises. A document started deeper goes
    // through nested_, which merges its children instead.
    builder_->start_document();
  } else {
    TRY(nested_->start_document());
  }
  ++depth_;
  return Status::success();
}

Status SequenceOutput::end_document() {
  // An end without a start is ignored, which keeps depth_ from wrapping or turning negative.
  if (depth_ == 0) return Status::success();
  --depth_;
  if (depth_ == 0) {
    builder_->end_document();
    end_node();
    return Status::success();
  }
  return nested_->end_document();
}

Status SequenceOutput::start_element(xml::NameId name, xml::StrId prefix) {
  if (depth_ == 0) begin_node();
  ++depth_;
  return nested_->start_element(name, prefix);
}

Status SequenceOutput::end_element() {
  if (depth_ == 0) return Status::success();
  --depth_;
  TRY(nested_->end_element());
  // Closing the outermost element completes the tree and turns it into one item.
  if (depth_ == 0) end_node();
  return Status::success();
}

Status SequenceOutput::namespace_node(xml::StrId prefix, xml::StrId uri) {
  if (depth_ > 0) return nested_->namespace_node(prefix, uri);
  begin_node();
  builder_->namespace_node(prefix, xml::name_pool().str(uri));
  end_node();
  return Status::success();
}

Status SequenceOutput::namespace_nodes(const NamespaceSet& set) {
  if (depth_ > 0) return nested_->namespace_nodes(set);
  return Output::namespace_nodes(set);
}

Status SequenceOutput::attribute(xml::NameId name, xml::StrId prefix, std::string_view value) {
  if (depth_ > 0) return nested_->attribute(name, prefix, value);
  begin_node();
  TRY(builder_->attribute(name, prefix, value));
  end_node();
  return Status::success();
}

Status SequenceOutput::text(std::string_view text) {
  if (depth_ > 0) return nested_->text(text);
  // A zero-length text node (xsl:value-of of "") still counts as an item.
  begin_node();
  // Written to the builder directly, since TreeOutput would drop an empty string here.
  builder_->standalone_text(text);
  end_node();
  return Status::success();
}

Status SequenceOutput::literal_attribute(xml::NameId name, xml::StrId prefix, std::string_view value) {
  if (depth_ > 0) return nested_->literal_attribute(name, prefix, value);
  return attribute(name, prefix, value);
}

Status SequenceOutput::literal_text(std::string_view text) {
  if (depth_ > 0) return nested_->literal_text(text);
  return this->text(text);
}

Status SequenceOutput::comment(std::string_view text) {
  if (depth_ > 0) return nested_->comment(text);
  begin_node();
  builder_->comment(text);
  end_node();
  return Status::success();
}

Status SequenceOutput::processing_instruction(xml::NameId target, std::string_view data) {
  if (depth_ > 0) return nested_->processing_instruction(target, data);
  begin_node();
  builder_->processing_instruction(target, data);
  end_node();
  return Status::success();
}

Status SequenceOutput::item(const xpath::Item& item) {
  if (depth_ > 0) return nested_->item(item);
  // Atomic values stay separate items here; spaces come in only when they enter a tree or a
  // string.
  result_.push_back(item);
  return Status::success();
}

Status SequenceOutput::item_without_namespaces(const xpath::Item& item) {
  if (depth_ > 0) return nested_->item_without_namespaces(item);
  if (!item.is_node() || !item.node().is(NodeKind::Element)) return this->item(item);
  begin_node();
  TRY(nested_->item_without_namespaces(item));
  end_node();
  return Status::success();
}

// ---------------------------------------------------------------- simple content

void SimpleContentOutput::start_piece() {
  in_text_ = false;
  if (!first_) value_ += separator_;
  first_ = false;
}

// Joins neighbouring text nodes without a separator. The separator waits for the first non-empty
// text of a run, so empty text leaves no trace: with ", " as separator, the texts "a", "" and "b"
// followed by the value 5 give "ab, 5".
void SimpleContentOutput::text_piece(std::string_view s) {
  if (!in_text_) {
    in_text_ = true;
    text_written_ = false;
  }
  if (s.empty()) return;
  if (!text_written_) {
    if (!first_) value_ += separator_;
    first_ = false;
    text_written_ = true;
  }
  value_ += s;
}

void SimpleContentOutput::item_piece(const xpath::Item& item) {
  start_piece();
  append_string_value(value_, item);
}

SequenceOutput& SimpleContentOutput::nested() {
  // Made on first use, so content without elements or documents never needs one.
  if (!nested_) nested_ = std::make_unique<SequenceOutput>(dynamic_);
  return *nested_;
}

Status SimpleContentOutput::start_document() {
  ++depth_;
  return nested().start_document();
}

Status SimpleContentOutput::end_document() {
  if (depth_ == 0) return Status::success();
  TRY(nested().end_document());
  if (--depth_ == 0) {
    // The finished document counts as one piece, its whole string value, however many nodes it
    // holds.
    for (const xpath::Item& i : nested().take()) item_piece(i);
  }
  return Status::success();
}

Status SimpleContentOutput::start_element(xml::NameId name, xml::StrId prefix) {
  ++depth_;
  return nested().start_element(name, prefix);
}

Status SimpleContentOutput::end_element() {
  if (depth_ == 0) return Status::success();
  TRY(nested().end_element());
  // Depth drops only after the nested output has closed the element, and at zero the finished node
  // is collected as a piece.
  if (--depth_ == 0) {
    for (const xpath::Item& i : nested().take()) item_piece(i);
  }
  return Status::success();
}

Status SimpleContentOutput::namespace_node(xml::StrId prefix, xml::StrId uri) {
  if (depth_ > 0) return nested().namespace_node(prefix, uri);
  start_piece();
  value_ += xml::name_pool().str(uri);
  return Status::success();
}

Status SimpleContentOutput::attribute(xml::NameId name, xml::StrId prefix, std::string_view value) {
  if (depth_ > 0) return nested().attribute(name, prefix, value);
  start_piece();
  value_ += value;
  return Status::success();
}

Status SimpleContentOutput::text(std::string_view text) {
  if (depth_ > 0) return nested().text(text);
  text_piece(text);
  return Status::success();
}

Status SimpleContentOutput::literal_text(std::string_view text) {
  if (depth_ > 0) return nested().literal_text(text);
  text_piece(text);
  return Status::success();
}

Status SimpleContentOutput::comment(std::string_view text) {
  if (depth_ > 0) return nested().comment(text);
  start_piece();
  value_ += text;
  return Status::success();
}

Status SimpleContentOutput::processing_instruction(xml::NameId target, std::string_view data) {
  if (depth_ > 0) return nested().processing_instruction(target, data);
  start_piece();
  value_ += data;
  return Status::success();
}

Status SimpleContentOutput::item(const xpath::Item& item) {
  if (depth_ > 0) return nested().item(item);
  if (item.is_node() && item.node().is(NodeKind::Text)) {
    // Text nodes take the merging path, so one from a sequence joins with literal text beside it.
    text_piece(item.node().value());
  } else {
    item_piece(item);
  }
  return Status::success();
}

std::string SimpleContentOutput::take() {
  std::string value = std::move(value_);
  // A moved-from string has no certain content, so it is cleared before reuse. text_written_ needs
  // no reset, as text_piece sets it at the start of a run.
  value_.clear();
  first_ = true;
  in_text_ = false;
  return value;
}

// Applies the same rules to a finished sequence. With a space as separator, the value 1, the texts
// "", "a" and "b" and the value 2 give "1 ab 2".
std::string simple_content(const xpath::Sequence& seq, std::string_view separator) {
  std::string out;
  bool first = true;
  bool previous_text = false;
  for (const xpath::Item& item : seq) {
    bool is_text = item.is_node() && item.node().is(NodeKind::Text);
    // Skipping before the flags change lets texts on both sides of an empty one still count as
    // neighbours. Empty atomic values are not skipped and do get a separator.
    if (is_text && item.node().value().empty()) continue;
    if (!first && !(is_text && previous_text)) out += separator;
    if (is_text) {
      out += item.node().value();
    } else {
      append_string_value(out, item);
    }
    first = false;
    previous_text = is_text;
  }
  return out;
}

}  // namespace xslt
