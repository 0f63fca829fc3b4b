// libxml2 parses in SAX2 mode, with entity substitution off (so nothing external is
// ever read) and its default handlers kept only for the DTD: entity and attribute-list
// declarations of the internal subset, which it needs to expand internal entities and
// to apply declared attribute defaults. Content goes straight into a TreeBuilder.
//
// libxml2 expands a reference to an internal entity in content by parsing the entity's
// text with a nested parser context that shares our handlers and starts with the
// namespaces in scope at the reference, so entity content lands in the right
// namespaces. Callbacks from a nested context are entity content, charged to the
// expansion budget. Attribute values keep entity references (libxml2 hands them over
// as written, with '&' itself escaped as &#38;), so they are expanded here.
#include "xml/sax_loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "xml/markup_scan.h"
#include "xml/tree_builder.h"

namespace xml::detail {

namespace {

std::string_view as_view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool is_fatal(const xmlError& error) {
  if (error.level < XML_ERR_ERROR) return false;
  // Validity problems (a repeated or malformed xml:id) do not make a document unusable,
  // and namespace names that are not valid URIs are accepted, as other processors do.
  if (error.domain == XML_FROM_VALID || error.code == XML_DTD_XMLID_VALUE) return false;
  return error.code != XML_WAR_NS_URI;
}

struct PointerPairHash {
  size_t operator()(const std::pair<const void*, const void*>& p) const {
    auto a = reinterpret_cast<uintptr_t>(p.first);
    auto b = reinterpret_cast<uintptr_t>(p.second);
    return std::hash<uintptr_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

// One load in progress. Callbacks find it through `current`: a load runs on one thread
// and never starts another load.
class Load {
 public:
  Load(InputSource& source, const std::string& module, const LoadOptions& options)
      : source_(source), module_(module), options_(options) {}

  static thread_local Load* current;

  common::Result<DocumentPtr> run(const std::string& uri);

 private:
  // libxml2 callbacks.
  static int read_input(void* context, char* buffer, int len);
  static void on_error(void*, xmlErrorPtr error);
  static void start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                            int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                            const xmlChar** attributes);
  static void end_element(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*);
  static void characters(void* ctx, const xmlChar* ch, int len);
  static void comment(void* ctx, const xmlChar* value);
  static void processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data);
  static void reference(void* ctx, const xmlChar* name);
  static void entity_declaration(void* ctx, const xmlChar* name, int type, const xmlChar* public_id,
                                 const xmlChar* system_id, xmlChar* content);
  static void attribute_declaration(void* ctx, const xmlChar* element, const xmlChar* fullname, int type, int def,
                                    const xmlChar* default_value, xmlEnumerationPtr tree);
  static void external_subset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
  static xmlParserInputPtr resolve_entity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

  // Whether callbacks from ctx should go on; stops ctx once the load has failed.
  bool proceed(void* ctx) {
    if (!failed_) return true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    return false;
  }
  void fail(void* ctx, std::string code, std::string message);
  void fail(void* ctx, std::string message) { fail(ctx, "FODC0002", std::move(message)); }
  void fail(void* ctx, common::Error error);
  bool from_entity(void* ctx) const { return ctx != outer_; }
  uint32_t line() const { return outer_ && outer_->input ? static_cast<uint32_t>(std::max(outer_->input->line, 0)) : 0; }
  void mark_line() {
    if (options_.keep_lines) builder_.set_line(line());
  }
  // For a node about to be added, with its text. Inline: every node passes here.
  bool spend(void* ctx, size_t bytes) {
    // Node indexes and text offsets are 32-bit: far more than memory allows, but a tree
    // must never wrap them.
    tree_nodes_ += 1;
    tree_text_ += bytes;
    if (tree_nodes_ > kMaxTreeNodes || tree_text_ > kMaxTreeText) [[unlikely]] {
      return too_large(ctx);
    }
    return !from_entity(ctx) || charge(ctx, bytes);
  }
  bool too_large(void* ctx);
  bool charge(void* ctx, size_t bytes);

  StrId intern(const xmlChar* s);
  NameId name_of(const xmlChar* uri, const xmlChar* local);
  struct WrittenName {
    NameId name;
    StrId prefix;
  };
  WrittenName written_name(const xmlChar* uri, const xmlChar* local, const xmlChar* prefix);
  bool expand_attribute(void* ctx, std::string_view raw, bool in_entity, uint32_t nesting, std::string& out);

  InputSource& source_;
  const std::string& module_;
  const LoadOptions& options_;
  MarkupScanner scanner_;
  xmlParserCtxtPtr outer_ = nullptr;
  TreeBuilder builder_;
  bool failed_ = false;
  common::Error error_;
  size_t expanded_ = 0;  // bytes and nodes produced by entities
  size_t tree_nodes_ = 0;  // an upper bound: merged text counts once per chunk
  size_t tree_text_ = 0;
  size_t text_length_ = 0;  // of the text node being built
  uint32_t namespaces_in_scope_ = 0;
  std::vector<uint32_t> declared_namespaces_;  // per open element
  std::unordered_map<std::string, uint32_t> attribute_declarations_;  // per element name
  static constexpr size_t kCacheSlots = 512;
  struct StringSlot {
    const xmlChar* key = nullptr;
    StrId id = 0;
  };
  struct NameSlot {
    const xmlChar* uri = nullptr;
    const xmlChar* local = nullptr;  // never null for a cached name
    NameId id = 0;
  };
  struct WrittenSlot {
    const xmlChar* uri = nullptr;
    const xmlChar* local = nullptr;  // never null for a cached name
    const xmlChar* prefix = nullptr;
    WrittenName name{};
  };
  std::array<StringSlot, kCacheSlots> string_cache_{};
  std::array<WrittenSlot, kCacheSlots> written_cache_{};
  std::array<NameSlot, kCacheSlots> name_cache_{};
  std::unordered_map<const xmlChar*, StrId> strings_;
  std::unordered_map<std::pair<const void*, const void*>, NameId, PointerPairHash> names_;
  std::string value_;
};

thread_local Load* Load::current = nullptr;

void Load::fail(void* ctx, common::Error error) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(error);
    error_.location.module = module_;
    if (error_.location.line == 0 && outer_ && outer_->input) {
      error_.location.line = line();
      error_.location.column = static_cast<uint32_t>(std::max(outer_->input->col, 0));
    }
  }
  if (ctx) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void Load::fail(void* ctx, std::string code, std::string message) {
  fail(ctx, common::make_error(std::move(code), std::move(message)));
}

// Internal entities may expand a document, but not without bound: at most 16 times its
// size (of a stream, what has been read so far) and 1 MiB.
bool Load::charge(void* ctx, size_t bytes) {
  expanded_ += bytes + 1;
  size_t allowed = std::min(16 * std::max(source_.size_hint(), source_.bytes_read()) + (size_t{1} << 20), kMaxExpansion);
  if (expanded_ > allowed) {
    fail(ctx, "entity expansion exceeds the loader's limit");
    return false;
  }
  return true;
}

bool Load::too_large(void* ctx) {
  fail(ctx, "the document is too large for the tree");
  return false;
}

// libxml2 interns names and namespace URIs in its dictionary, so the pointer identifies
// the string for the whole parse. A small direct-mapped cache serves most lookups.
StrId Load::intern(const xmlChar* s) {
  if (!s) return 0;
  StringSlot& slot = string_cache_[(reinterpret_cast<uintptr_t>(s) >> 3) % kCacheSlots];
  if (slot.key == s) return slot.id;
  auto [it, inserted] = strings_.try_emplace(s, 0);
  if (inserted) it->second = name_pool().intern(as_view(s));
  slot = {s, it->second};
  return it->second;
}

NameId Load::name_of(const xmlChar* uri, const xmlChar* local) {
  NameSlot& slot =
      name_cache_[((reinterpret_cast<uintptr_t>(local) >> 3) ^ (reinterpret_cast<uintptr_t>(uri) >> 5)) % kCacheSlots];
  if (slot.local == local && slot.uri == uri) return slot.id;
  auto [it, inserted] = names_.try_emplace({uri, local}, 0);
  if (inserted) it->second = name_pool().name(intern(uri), intern(local));
  slot = {uri, local, it->second};
  return it->second;
}

// An element's or attribute's name and prefix as one look-up: the same few triples recur
// tag after tag.
Load::WrittenName Load::written_name(const xmlChar* uri, const xmlChar* local, const xmlChar* prefix) {
  // Dictionary strings lie close together: a multiplicative hash spreads them.
  uint64_t key = reinterpret_cast<uintptr_t>(local) * 0x9E3779B97F4A7C15ull + reinterpret_cast<uintptr_t>(prefix);
  static_assert(kCacheSlots == 512);
  WrittenSlot& slot = written_cache_[(key * 0xC2B2AE3D27D4EB4Full) >> (64 - 9)];
  if (slot.local == local && slot.uri == uri && slot.prefix == prefix) return slot.name;
  WrittenName name{name_of(uri, local), intern(prefix)};
  slot = {uri, local, prefix, name};
  return name;
}

int Load::read_input(void* context, char* buffer, int len) {
  Load& load = *static_cast<Load*>(context);
  if (load.failed_) return -1;
  int n = load.source_.read(buffer, len);
  if (n < 0) {
    load.fail(nullptr, load.source_.error());
    return -1;
  }
  // The scan sees every byte before libxml2 does.
  if (common::Status scanned = load.scanner_.scan(buffer, static_cast<size_t>(n)); !scanned) {
    load.fail(nullptr, std::move(scanned).error());
    return -1;
  }
  return n;
}

void Load::on_error(void*, xmlErrorPtr error) {
  Load* load = current;
  if (!load || !error || load->failed_ || !is_fatal(*error)) return;
  std::string message = error->message ? error->message : "not well-formed";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');  // diagnostics are one line each
  common::Error e = common::make_error("XML-" + std::to_string(error->code), std::move(message));
  // Inside entity content libxml2 counts lines of the entity's text: the reference's
  // position is the useful one.
  bool in_document = error->ctxt == nullptr || error->ctxt == load->outer_;
  if (in_document && error->line > 0) {
    e.location.line = static_cast<uint32_t>(error->line);
    e.location.column = error->int2 > 0 ? static_cast<uint32_t>(error->int2) : 0;
  }
  load->fail(nullptr, std::move(e));
}

void Load::start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int,
                         const xmlChar** attributes) {
  Load& load = *current;
  if (!load.proceed(ctx)) return;
  // One entry per open element: the builder's depth.
  if (load.declared_namespaces_.size() >= load.options_.max_depth) {
    return load.fail(ctx, "elements nested deeper than " + std::to_string(load.options_.max_depth) +
                              ", the loader's limit");
  }
  load.namespaces_in_scope_ += static_cast<uint32_t>(nb_namespaces);
  if (load.namespaces_in_scope_ > kMaxNamespacesInScope) {
    return load.fail(ctx, "more than " + std::to_string(kMaxNamespacesInScope) +
                              " namespace declarations in scope, the loader's limit");
  }
  load.declared_namespaces_.push_back(static_cast<uint32_t>(nb_namespaces));
  if (!load.spend(ctx, 0)) return;
  load.text_length_ = 0;
  load.mark_line();
  TreeBuilder& builder = load.builder_;
  WrittenName element = load.written_name(uri, localname, prefix);
  builder.start_element(element.name, element.prefix);
  for (int i = 0; i < nb_namespaces; ++i) {
    builder.namespace_declaration(load.intern(namespaces[2 * i]), load.intern(namespaces[2 * i + 1]));
  }
  // Attributes come as (localname, prefix, URI, value, value end); declared defaults last.
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar** a = attributes + 5 * i;
    std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
    if (value.find('&') != std::string_view::npos) {
      load.value_.clear();
      if (!load.expand_attribute(ctx, value, false, 0, load.value_)) return;
      value = load.value_;
    }
    if (!load.spend(ctx, value.size())) return;
    WrittenName attribute = load.written_name(a[2], a[0], a[1]);
    (void)builder.attribute(attribute.name, attribute.prefix, value);
  }
}

void Load::end_element(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Load& load = *current;
  if (!load.proceed(ctx)) return;
  load.text_length_ = 0;
  load.builder_.end_element();
  if (!load.declared_namespaces_.empty()) {
    load.namespaces_in_scope_ -= load.declared_namespaces_.back();
    load.declared_namespaces_.pop_back();
  }
}

void Load::characters(void* ctx, const xmlChar* ch, int len) {
  Load& load = *current;
  if (!load.proceed(ctx) || len <= 0) return;
  if (!load.spend(ctx, static_cast<size_t>(len))) return;
  if (load.text_length_ == 0) load.mark_line();
  load.text_length_ += static_cast<size_t>(len);
  if (load.text_length_ > kMaxTextNodeLength) {
    return load.fail(ctx, "a text node is longer than " + std::to_string(kMaxTextNodeLength) +
                              " bytes, the loader's limit");
  }
  load.builder_.text(std::string_view(reinterpret_cast<const char*>(ch), static_cast<size_t>(len)));
}

void Load::comment(void* ctx, const xmlChar* value) {
  Load& load = *current;
  if (!load.proceed(ctx) || static_cast<xmlParserCtxtPtr>(ctx)->inSubset) return;  // DTD comments are not nodes
  std::string_view text = as_view(value);
  if (!load.spend(ctx, text.size())) return;
  load.text_length_ = 0;
  load.mark_line();
  load.builder_.comment(text);
}

void Load::processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
  Load& load = *current;
  if (!load.proceed(ctx) || static_cast<xmlParserCtxtPtr>(ctx)->inSubset) return;
  std::string_view text = as_view(data);
  if (!load.spend(ctx, text.size())) return;
  load.text_length_ = 0;
  load.mark_line();
  load.builder_.processing_instruction(name_pool().name(StrId{0}, load.intern(target)), text);
}

// Reported after libxml2 expanded an internal entity, and for references it did not
// expand: external entities, and undeclared ones where a DTD might have declared them.
void Load::reference(void* ctx, const xmlChar* name) {
  Load& load = *current;
  if (!load.proceed(ctx)) return;
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  xmlEntityPtr entity = xmlGetDocEntity(ctxt->myDoc, name);
  if (!entity) return load.fail(ctx, "undeclared entity '" + std::string(as_view(name)) + "'");
  if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
    return load.fail(ctx, "external entity '" + std::string(as_view(name)) + "' is not read");
  }
}

// An internal entity's markup is parsed where it is used, past the scan of the
// document's bytes, so its tags are checked here.
void Load::entity_declaration(void* ctx, const xmlChar* name, int type, const xmlChar* public_id,
                              const xmlChar* system_id, xmlChar* content) {
  Load& load = *current;
  if (!load.proceed(ctx)) return;
  if (type == XML_INTERNAL_GENERAL_ENTITY && content) {
    MarkupScanner scanner(true);
    std::string_view text = as_view(content);
    if (common::Status scanned = scanner.scan(text.data(), text.size()); !scanned) {
      common::Error error = std::move(scanned).error();
      error.message += " (in entity '" + std::string(as_view(name)) + "')";
      error.location = {};
      return load.fail(ctx, std::move(error));
    }
  }
  xmlSAX2EntityDecl(ctx, name, type, public_id, system_id, content);
}

// Declared defaults are added to every start tag of the element, where libxml2 checks
// them against the tag's attributes pair by pair: bounded like written attributes.
void Load::attribute_declaration(void* ctx, const xmlChar* element, const xmlChar* fullname, int type, int def,
                                 const xmlChar* default_value, xmlEnumerationPtr tree) {
  Load& load = *current;
  if (!load.proceed(ctx)) {
    xmlFreeEnumeration(tree);
    return;
  }
  uint32_t& count = load.attribute_declarations_[std::string(as_view(element))];
  if (++count > kMaxAttributesPerElement) {
    xmlFreeEnumeration(tree);
    return load.fail(ctx, "more than " + std::to_string(kMaxAttributesPerElement) + " attributes declared for '" +
                              std::string(as_view(element)) + "', the loader's limit");
  }
  // Prefixed names would need the namespaces in scope where the element appears.
  if (type == XML_ATTRIBUTE_ID && !xmlStrchr(element, ':') && !xmlStrchr(fullname, ':')) {
    NamePool& pool = name_pool();
    load.builder_.declare_id_attribute(pool.name(StrId{0}, pool.intern(as_view(element))),
                                       pool.name(StrId{0}, pool.intern(as_view(fullname))));
  }
  xmlSAX2AttributeDecl(ctx, element, fullname, type, def, default_value, tree);
}

namespace {

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character of a reference such as "#38" or "#x26"; 0 if it is not a valid one.
uint32_t character_reference(std::string_view ref) {
  bool hex = ref.size() > 1 && ref[1] == 'x';
  std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return 0;
  uint32_t c = 0;
  for (char d : digits) {
    int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
    if (v < 0) return 0;
    c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
  }
  bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                 (c >= 0x10000 && c <= 0x10FFFF);
  return allowed ? c : 0;
}

}  // namespace

// Expands the references of an attribute value: character references, and entity
// references whose replacement text is expanded in turn, its whitespace characters
// becoming spaces as in any attribute value.
bool Load::expand_attribute(void* ctx, std::string_view raw, bool in_entity, uint32_t nesting, std::string& out) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    std::string_view plain = raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
    if (in_entity) {
      if (plain.find('<') != std::string_view::npos) {
        fail(ctx, "'<' in an entity used in an attribute value");
        return false;
      }
      if (!charge(ctx, plain.size())) return false;
      size_t start = out.size();
      out.append(plain);
      std::replace_if(out.begin() + static_cast<long>(start), out.end(),
                      [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    } else {
      out.append(plain);
    }
    if (amp == std::string_view::npos) break;
    size_t semicolon = raw.find(';', amp);
    if (semicolon == std::string_view::npos) {
      fail(ctx, "malformed reference in an attribute value");
      return false;
    }
    std::string_view ref = raw.substr(amp + 1, semicolon - amp - 1);
    i = semicolon + 1;
    if (!ref.empty() && ref[0] == '#') {
      uint32_t c = character_reference(ref);
      if (c == 0) {
        fail(ctx, "invalid character reference &" + std::string(ref) + ";");
        return false;
      }
      append_utf8(out, c);
      continue;
    }
    std::string name(ref);
    xmlEntityPtr entity = xmlGetPredefinedEntity(reinterpret_cast<const xmlChar*>(name.c_str()));
    if (entity) {
      out.append(as_view(entity->content));
      continue;
    }
    entity = xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar*>(name.c_str()));
    if (!entity) {
      fail(ctx, "undeclared entity '" + name + "'");
      return false;
    }
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) {
      fail(ctx, "external entity '" + name + "' is not read");
      return false;
    }
    if (nesting >= kMaxEntityNesting) {
      fail(ctx, "entities nested deeper than " + std::to_string(kMaxEntityNesting));
      return false;
    }
    if (!charge(ctx, 0)) return false;
    if (!expand_attribute(ctx, as_view(entity->content), true, nesting + 1, out)) return false;
  }
  return true;
}

common::Result<DocumentPtr> Load::run(const std::string& uri) {
  xmlSAXHandler sax;
  xmlSAXVersion(&sax, 2);  // libxml2's DTD handlers stay; content is ours
  sax.startElementNs = start_element;
  sax.endElementNs = end_element;
  sax.startElement = nullptr;
  sax.endElement = nullptr;
  sax.characters = characters;
  sax.ignorableWhitespace = characters;
  sax.cdataBlock = characters;
  sax.comment = comment;
  sax.processingInstruction = processing_instruction;
  sax.reference = reference;
  sax.entityDecl = entity_declaration;
  sax.attributeDecl = attribute_declaration;
  sax.externalSubset = external_subset;
  sax.resolveEntity = resolve_entity;
  sax.serror = on_error;
  sax.error = nullptr;
  sax.warning = nullptr;
  sax.fatalError = nullptr;

  Load* saved = current;
  current = this;
  struct Restore {
    Load* saved;
    ~Restore() { current = saved; }
  } restore{saved};

  outer_ = xmlCreateIOParserCtxt(&sax, nullptr, read_input, nullptr, this, XML_CHAR_ENCODING_NONE);
  if (!outer_) return common::make_error("FODC0002", "cannot create a parser");
  // No DTD loading, no entity substitution (which would also read external entities), no
  // network, and libxml2's size and amplification limits stay on (no huge option).
  xmlCtxtUseOptions(outer_, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                XML_PARSE_BIG_LINES);
  if (options_.keep_lines) builder_.keep_lines();
  if (size_t size = source_.size_hint(); size > 0) {
    // Reserved, not touched: pages beyond what the tree uses are never resident, and
    // the arrays are not copied as they grow. Where the system refuses that much
    // address space, they grow as needed instead.
    try {
      builder_.reserve(size / 8 + 16, size + 16);
    } catch (const std::bad_alloc&) {
    }
  }
  builder_.start_document();
  xmlParseDocument(outer_);
  bool well_formed = outer_->wellFormed != 0;
  if (outer_->myDoc) xmlFreeDoc(outer_->myDoc);
  outer_->myDoc = nullptr;
  xmlFreeParserCtxt(outer_);
  outer_ = nullptr;
  if (failed_) return error_;
  if (!well_formed) return common::Error{"FODC0002", "not well-formed", {module_, 0, 0}};
  builder_.end_document();
  builder_.set_document_uri(uri);
  return DocumentPtr(builder_.finish());
}

// libxml2's nesting limit is one setting for the whole process, which parses on other
// threads read: it is only ever raised, to above the deepest limit a parse has asked for,
// so that once a run's limit is in place its parses leave it alone. Our own limit still
// ends every parse first.
void allow_depth(unsigned int depth) {
  if (xmlParserMaxDepth < depth) xmlParserMaxDepth = depth;
}

}  // namespace

common::Result<DocumentPtr> parse_document(InputSource& source, const std::string& uri, const std::string& module,
                                           const LoadOptions& options) {
  if (source.failed()) {
    common::Error error = source.error();
    error.location.module = module;
    return error;
  }
  // One more than ours, so that ours reports first.
  allow_depth(std::max<uint32_t>(options.max_depth, 1) + 1);
  Load load(source, module, options);
  return load.run(uri);
}

}  // namespace xml::detail
