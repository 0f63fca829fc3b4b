// The only user of libxml2. libxml2 parses into its own tree with entity references left
// unexpanded and no DTD or external entity loaded; the walk below copies that tree into
// ours, expanding internal entities itself (within a budget) and refusing external ones.
#include "xml/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include "xml/tree_builder.h"

namespace xml {

namespace {

constexpr const char* kUnreadable = "FODC0002";

// What libxml2 reported during the current parse: nothing is printed, the worst problem
// decides. libxml2 stops some failures (e.g. an over-long text node) without marking
// the document ill-formed, so errors are judged here, not by its flags alone.
struct ParseReport {
  bool failed = false;
  std::string code;
  std::string message;
  uint32_t line = 0;
  uint32_t column = 0;
};
thread_local ParseReport* current_report = nullptr;

bool is_fatal(const xmlError& error) {
  if (error.level < XML_ERR_ERROR) return false;
  // Validity problems (a repeated or malformed xml:id) do not make a document unusable,
  // and namespace names that are not valid URIs are accepted, as other processors do.
  if (error.domain == XML_FROM_VALID || error.code == XML_DTD_XMLID_VALUE) return false;
  return error.code != XML_WAR_NS_URI;
}

void collect_error(void*, xmlErrorPtr error) {
  if (!current_report || !error || current_report->failed || !is_fatal(*error)) return;
  current_report->failed = true;
  current_report->code = "XML-" + std::to_string(error->code);
  std::string message = error->message ? error->message : "not well-formed";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');  // diagnostics are one line each
  current_report->message = std::move(message);
  current_report->line = error->line > 0 ? static_cast<uint32_t>(error->line) : 0;
  current_report->column = error->int2 > 0 ? static_cast<uint32_t>(error->int2) : 0;
}

class ScopedReport {
 public:
  explicit ScopedReport(ParseReport* report) : saved_(current_report) { current_report = report; }
  ~ScopedReport() { current_report = saved_; }

 private:
  ParseReport* saved_;
};

void ignore_generic_error(void*, const char*, ...) {}

// Nothing outside the document itself is ever read: not an external DTD, not an external
// entity, whatever option a caller might pass.
xmlParserInputPtr refuse_external_resource(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Cheap enough to run before every parse, which also covers a parse after
// shutdown_xml_library and error handlers, which libxml2 keeps per thread.
void install_safety_hooks() {
  xmlInitParser();
  xmlSetExternalEntityLoader(refuse_external_resource);
  xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
  xmlSetStructuredErrorFunc(nullptr, collect_error);
}

common::Error load_error(std::string message) { return common::make_error(kUnreadable, std::move(message)); }

std::string_view as_view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// Restores libxml2's global nesting limit when a parse ends.
class ScopedMaxDepth {
 public:
  explicit ScopedMaxDepth(uint32_t depth) : saved_(xmlParserMaxDepth) { xmlParserMaxDepth = depth; }
  ~ScopedMaxDepth() { xmlParserMaxDepth = saved_; }

 private:
  unsigned int saved_;
};

struct ParserContext {
  explicit ParserContext(xmlParserCtxtPtr c) : ctxt(c) {}
  ~ParserContext() {
    if (doc) xmlFreeDoc(doc);
    if (ctxt) xmlFreeParserCtxt(ctxt);
  }
  xmlParserCtxtPtr ctxt;
  xmlDocPtr doc = nullptr;
};

// Copies a libxml2 tree into a TreeBuilder without recursion.
class TreeCopier {
 public:
  TreeCopier(xmlDocPtr doc, const LoadOptions& options, size_t input_size, std::string module)
      : doc_(doc), max_depth_(options.max_depth), keep_lines_(options.keep_lines), module_(std::move(module)),
        // Internal entities may expand a document, but not without bound.
        expansion_budget_(16 * input_size + (1u << 20)) {}

  common::Status copy(TreeBuilder& builder) {
    if (keep_lines_) builder.keep_lines();
    builder.start_document();
    TRY(walk(doc_->children, builder));
    builder.end_document();
    return common::Status::success();
  }

 private:
  struct Frame {
    xmlNodePtr next;
    bool closes_element;
    bool from_entity;
    uint32_t entity_line = 0;  // line of the outermost entity reference, for its nodes
  };

  common::Error fail(std::string message) const {
    common::Error error = load_error(std::move(message));
    error.location = {module_, line_, 0};
    return error;
  }

  // Nodes from an entity get the line of the reference.
  void enter(xmlNodePtr node, const Frame& frame, TreeBuilder& builder) {
    if (frame.entity_line != 0) {
      line_ = frame.entity_line;
    } else {
      long line = xmlGetLineNo(node);
      line_ = line > 0 ? static_cast<uint32_t>(line) : line_;
    }
    if (keep_lines_) builder.set_line(line_);
  }

  StrId intern(const xmlChar* s) {
    if (!s) return 0;
    // libxml2 interns names in its dictionary, so the pointer identifies the string.
    auto [it, inserted] = strings_.try_emplace(s, 0);
    if (inserted) it->second = name_pool().intern(as_view(s));
    return it->second;
  }

  NameId name_of(xmlNsPtr ns, const xmlChar* local) {
    return name_pool().name(ns ? intern(ns->href) : 0, intern(local));
  }

  common::Status spend(size_t bytes, bool from_entity) {
    if (!from_entity) return common::Status::success();
    if (bytes + 1 > expansion_budget_) return fail("entity expansion exceeds the limit");
    expansion_budget_ -= bytes + 1;
    return common::Status::success();
  }

  // The declaration behind an entity reference: internal entities only, since external
  // ones are never read.
  common::Result<xmlEntityPtr> internal_entity(xmlNodePtr ref, size_t entity_depth) {
    xmlEntityPtr entity = reinterpret_cast<xmlEntityPtr>(ref->children);
    if (!entity || entity->type != XML_ENTITY_DECL) entity = xmlGetDocEntity(doc_, ref->name);
    if (!entity) return fail("undeclared entity '" + std::string(as_view(ref->name)) + "'");
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
      return fail("external entity '" + std::string(as_view(ref->name)) + "' is not read");
    }
    if (entity_depth > 40) return fail("entities nested too deeply");
    return entity;
  }

  // Predefined entities (&lt; ...) have no parsed content, only their character.
  static bool is_predefined(xmlEntityPtr entity) { return entity->etype == XML_INTERNAL_PREDEFINED_ENTITY; }

  // Attribute value: its text children with entity references expanded.
  common::Result<std::string> attribute_value(xmlAttrPtr attr) {
    std::string value;
    std::vector<Frame> stack{{attr->children, false, false}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (!frame.next) {
        stack.pop_back();
        continue;
      }
      xmlNodePtr node = frame.next;
      frame.next = node->next;
      bool from_entity = frame.from_entity;
      if (node->type == XML_TEXT_NODE) {
        std::string_view text = as_view(node->content);
        TRY(spend(text.size(), from_entity));
        value.append(text);
      } else if (node->type == XML_ENTITY_REF_NODE) {
        TRY_ASSIGN(xmlEntityPtr entity, internal_entity(node, stack.size()));
        TRY(spend(0, true));
        if (is_predefined(entity)) {
          value.append(as_view(entity->content));
        } else {
          stack.push_back({entity->children, false, true});
        }
      }
    }
    return value;
  }

  static bool has_attribute(xmlNodePtr node, const xmlChar* local, xmlNsPtr ns) {
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
      bool same_ns = ns ? attr->ns && xmlStrEqual(attr->ns->href, ns->href) : !attr->ns;
      if (same_ns && xmlStrEqual(attr->name, local)) return true;
    }
    return false;
  }

  // Attribute defaults declared in the internal subset, which a non-validating parser
  // still applies. (libxml2 only does so when loading DTDs, which we never do.)
  common::Status add_declared_defaults(xmlNodePtr node, TreeBuilder& builder) {
    if (!doc_->intSubset) return common::Status::success();
    xmlElementPtr decl = xmlGetDtdQElementDesc(doc_->intSubset, node->name, node->ns ? node->ns->prefix : nullptr);
    if (!decl) return common::Status::success();
    for (xmlAttributePtr attr = decl->attributes; attr; attr = attr->nexth) {
      if (!attr->defaultValue) continue;
      bool is_namespace_declaration = attr->prefix ? xmlStrEqual(attr->prefix, BAD_CAST "xmlns")
                                                   : xmlStrEqual(attr->name, BAD_CAST "xmlns");
      if (is_namespace_declaration) continue;
      xmlNsPtr ns = attr->prefix ? xmlSearchNs(doc_, node, attr->prefix) : nullptr;
      if (attr->prefix && !ns) continue;
      if (has_attribute(node, attr->name, ns)) continue;
      TRY(builder.attribute(name_of(ns, attr->name), ns ? intern(ns->prefix) : 0, as_view(attr->defaultValue)));
    }
    return common::Status::success();
  }

  common::Status start_element(xmlNodePtr node, bool from_entity, TreeBuilder& builder) {
    if (builder.depth() >= max_depth_) return fail("elements nested too deeply");
    TRY(spend(0, from_entity));
    builder.start_element(name_of(node->ns, node->name), node->ns ? intern(node->ns->prefix) : 0);
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
      builder.namespace_declaration(intern(ns->prefix), intern(ns->href));
    }
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
      TRY_ASSIGN(std::string value, attribute_value(attr));
      TRY(spend(value.size(), from_entity));
      TRY(builder.attribute(name_of(attr->ns, attr->name), attr->ns ? intern(attr->ns->prefix) : 0, value));
    }
    return add_declared_defaults(node, builder);
  }

  common::Status walk(xmlNodePtr first, TreeBuilder& builder) {
    std::vector<Frame> stack{{first, false, false}};
    size_t entity_depth = 0;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (!frame.next) {
        if (frame.closes_element) builder.end_element();
        if (!frame.closes_element && frame.from_entity) --entity_depth;
        stack.pop_back();
        continue;
      }
      xmlNodePtr node = frame.next;
      frame.next = node->next;
      bool from_entity = frame.from_entity;
      uint32_t entity_line = frame.entity_line;
      enter(node, frame, builder);
      switch (node->type) {
        case XML_ELEMENT_NODE:
          TRY(start_element(node, from_entity, builder));
          stack.push_back({node->children, true, from_entity, entity_line});
          break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: {
          std::string_view text = as_view(node->content);
          TRY(spend(text.size(), from_entity));
          builder.text(text);
          break;
        }
        case XML_COMMENT_NODE:
          TRY(spend(xmlStrlen(node->content), from_entity));
          builder.comment(as_view(node->content));
          break;
        case XML_PI_NODE:
          TRY(spend(xmlStrlen(node->content), from_entity));
          builder.processing_instruction(name_pool().name(StrId{0}, intern(node->name)), as_view(node->content));
          break;
        case XML_ENTITY_REF_NODE: {
          TRY_ASSIGN(xmlEntityPtr entity, internal_entity(node, entity_depth + 1));
          TRY(spend(0, true));
          if (is_predefined(entity)) {
            builder.text(as_view(entity->content));
          } else {
            ++entity_depth;
            stack.push_back({entity->children, false, true, entity_line != 0 ? entity_line : line_});
          }
          break;
        }
        default:  // DTD, declarations, XInclude markers: not part of the data model
          break;
      }
    }
    return common::Status::success();
  }

  xmlDocPtr doc_;
  uint32_t max_depth_;
  bool keep_lines_;
  std::string module_;
  uint32_t line_ = 0;
  size_t expansion_budget_;
  std::unordered_map<const xmlChar*, StrId> strings_;
};

// module names the document in error locations.
common::Result<DocumentPtr> parse_memory(const char* data, size_t size, const std::string& uri,
                                         const std::string& module, const LoadOptions& options) {
  install_safety_hooks();
  if (size > static_cast<size_t>(INT32_MAX)) return load_error("document too large");
  ParserContext parser(xmlNewParserCtxt());
  if (!parser.ctxt) return load_error("cannot create a parser");
  parser.ctxt->sax->serror = collect_error;
  ParseReport report;
  ScopedReport report_scope(&report);
  // No DTD loading, no entity substitution (which would also read external entities), no
  // network, and libxml2's size and amplification limits stay on (no huge option).
  const int parse_options =
      XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
  ScopedMaxDepth depth_limit(std::max<uint32_t>(options.max_depth, 1));
  parser.doc = xmlCtxtReadMemory(parser.ctxt, data, static_cast<int>(size), uri.empty() ? nullptr : uri.c_str(),
                                 nullptr, parse_options);
  if (report.failed) {
    return common::Error{std::move(report.code), std::move(report.message), {module, report.line, report.column}};
  }
  if (!parser.doc || !parser.ctxt->wellFormed) {
    common::Error error = load_error("not well-formed");
    error.location.module = module;
    return error;
  }
  TreeBuilder builder;
  TreeCopier copier(parser.doc, options, size, module);
  TRY(copier.copy(builder));
  builder.set_document_uri(uri);
  return DocumentPtr(builder.finish());
}

}  // namespace

common::Status initialize_xml_library() {
  install_safety_hooks();
  return common::Status::success();
}

void shutdown_xml_library() { xmlCleanupParser(); }

common::Result<std::string> read_regular_file(const std::string& path) {
  // Non-blocking, so that a FIFO or device fails the regular-file check below instead of
  // waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return load_error("cannot open '" + path + "': " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return load_error("'" + path + "' is not a regular file");
  }
  if (info.st_size > INT32_MAX) {  // beyond what libxml2 parses from memory
    ::close(fd);
    return load_error("'" + path + "' is too large");
  }
  std::string content;
  content.resize(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  while (filled < content.size()) {
    ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  if (filled != content.size()) return load_error("cannot read '" + path + "'");
  return content;
}

common::Result<DocumentPtr> load_file(const std::string& path, const LoadOptions& options) {
  common::Result<std::string> content = read_regular_file(path);
  if (!content) return std::move(content).error();
  return parse_memory(content->data(), content->size(), file_uri_for_path(path), path, options);
}

common::Result<DocumentPtr> parse_string(std::string_view xml, const std::string& base_uri,
                                         const LoadOptions& options) {
  return parse_memory(xml.data(), xml.size(), base_uri, base_uri, options);
}

}  // namespace xml
