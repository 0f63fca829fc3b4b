// Reading the top-level declarations of all modules (templates, variables, functions,
// keys, attribute sets, formats, aliases, whitespace rules) and compiling their bodies
// once every name is known; then ordering the template rules of each mode.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <unicode/uchar.h>

#include "xslt/collation.h"
#include "xslt/compiler.h"
#include "xslt/lexical.h"

namespace xslt {

namespace {

// Tells whether a rule matches plain text nodes and produces nothing. The pattern text must be
// exactly text() once trimmed: "a/text()", "text()[1]" or "text()|comment()" are refused, since
// they match fewer nodes or other kinds. Parameters and an as type also disqualify it, because
// they can matter even with an empty body; a type of item()+, for example, rejects an empty
// result.
bool is_trivial_text_rule(const TemplateRule& rule) {
  const Template& t = *rule.tmpl;
  if (!t.body.empty() || t.as || !t.params.empty() || !t.match) return false;
  std::string_view text = t.match->text();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text == "text()";
}

// Holds when no rule of the mode can match an element, comment or processing instruction and the
// best text rule yields nothing. It reads the index lists of the mode, so they must be filled
// first, and it relies on m.rules being sorted with the best rule at the lowest index.
bool is_silent_below_elements(const Mode& m) {
  if (!m.any_kind.empty()) return false;
  for (xml::NodeKind k : {xml::NodeKind::Element, xml::NodeKind::Comment, xml::NodeKind::ProcessingInstruction})
    if (!m.by_kind[static_cast<size_t>(k)].empty()) return false;
  for (const auto& [key, rules] : m.by_kind_and_name) {
    // The upper 32 bits of the key hold the node kind, as packed in build_modes. Rules for named
    // attributes and namespace nodes do no harm here, since those nodes are not children of an
    // element.
    auto kind = static_cast<xml::NodeKind>(key >> 32);
    if (kind != xml::NodeKind::Attribute && kind != xml::NodeKind::Namespace) return false;
  }
  // The best text rule matches every text node, so no other one is ever tried.
  const auto& text = m.by_kind[static_cast<size_t>(xml::NodeKind::Text)];
  return !text.empty() && is_trivial_text_rule(m.rules[text.front()]);
}

}  // namespace

using common::Status;
using xml::Node;
using xml::NodeKind;

// ---------------------------------------------------------------- declarations

static common::Result<char32_t> single_char(std::string_view s, const Node& e) {
  // Decodes one UTF-8 character.
  if (s.empty()) return Compiler::error(e, "XTSE0020", "a single character is required");
  // The lead byte gives the sequence length, and comparing that with the size of the string
  // rejects a second character as well as a sequence cut short.
  unsigned char c = s[0];
  char32_t cp;
  size_t len;
  if (c < 0x80) { cp = c; len = 1; }
  else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
  else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
  else { cp = c & 0x07; len = 4; }
  if (s.size() != len) return Compiler::error(e, "XTSE0020", "a single character is required");
  // Each following byte adds six bits. For U+0660, bytes D9 A0, the lead byte leaves 0x19, and
  // (0x19 << 6) | 0x20 gives 0x660.
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Two declarations of one output definition or decimal format may set one property only
// alike, unless a declaration of higher precedence settles it (XTSE1560, XTSE1290).
static Status check_conflicting_settings(const std::vector<Declaration>& decls,
                                         const std::function<common::Result<xml::NameId>(const Declaration&)>& name_of) {
  // Attributes left out of the comparison: two declarations may differ in them without an error.
  static const std::set<std::string_view> kNotSettings = {
      "name",  "cdata-section-elements", "use-character-maps", "suppress-indentation", "version",
      "exclude-result-prefixes", "extension-element-prefixes", "xpath-default-namespace", "default-collation",
      "use-when", "expand-text", "default-mode", "default-validation"};
  // The value of one property at the highest precedence met so far.
  struct Setting {
    int precedence;
    std::string value;
    Node conflict;  // a declaration of the same precedence saying otherwise
  };
  std::map<std::tuple<std::string_view, xml::NameId, std::string_view>, Setting> settings;
  for (const Declaration& d : decls) {
    std::string_view local = d.element.local_name();
    if (local != "output" && local != "decimal-format") continue;
    TRY_ASSIGN(xml::NameId name, name_of(d));
    for (uint32_t i = 0; i < d.element.attribute_count(); ++i) {
      Node a = d.element.attribute_at(i);
      // Attributes in a namespace are no output or decimal-format properties, so they cannot cause
      // a conflict.
      if (!a.namespace_uri().empty() || kNotSettings.count(a.local_name())) continue;
      std::string value(trim_whitespace(a.value()));
      // Spellings of one boolean are folded together, so that indent="true" in one declaration and
      // indent="yes" in another agree.
      if (value == "true" || value == "1") value = "yes";
      if (value == "false" || value == "0") value = "no";
      auto [it, fresh] = settings.try_emplace({local, name, a.local_name()}, Setting{d.precedence, value, Node()});
      Setting& s = it->second;
      // A higher precedence replaces the entry and drops its recorded conflict. If two
      // declarations at precedence 1 say yes and no, and one at precedence 2 says yes, nothing is
      // reported. A declaration of lower precedence falls through both branches and is ignored.
      if (fresh || s.precedence < d.precedence) {
        s = Setting{d.precedence, value, Node()};
      } else if (s.precedence == d.precedence && s.value != value && !s.conflict) {
        s.conflict = d.element;
      }
    }
  }
  // Conflicts are reported only after all declarations have been read, because a later one of
  // higher precedence may still settle them.
  for (const auto& [key, s] : settings) {
    if (!s.conflict) continue;
    bool output = std::get<0>(key) == "output";
    return Compiler::error(s.conflict, output ? "XTSE1560" : "XTSE1290",
                           std::string(output ? "xsl:output" : "xsl:decimal-format") + " declarations disagree on " +
                               std::string(std::get<2>(key)));
  }
  return Status::success();
}

// Registers every declaration by name and settles which one wins, without compiling any expression
// or body. For compile_bodies it leaves lists pairing a Declaration with the object to fill in.
// These lists hold pointers into decls_, so that vector must not grow or be reordered from here
// until the bodies are compiled.
common::Status Compiler::read_declarations() {
  std::unordered_map<xml::NameId, int> global_precedence;
  std::unordered_map<xml::NameId, const Declaration*> global_winner;
  // Keyed by name and arity, so functions of one name with one and with two parameters are
  // separate and do not override each other.
  std::map<std::pair<xml::NameId, int>, const Declaration*> function_winner;
  std::unordered_map<xml::NameId, std::vector<const Declaration*>> attribute_sets;
  // Like Setting above: a conflict between aliases is remembered and only reported at the end, so
  // that a higher precedence can clear it.
  struct AliasSetting {
    int precedence;
    std::string result_uri;
    Node conflict;
  };
  std::map<std::string, AliasSetting> alias_settings;
  std::unordered_map<xml::NameId, const Declaration*> character_maps;
  std::vector<const Declaration*> map_users;
  std::unordered_map<xml::NameId, std::string> key_collations;

  for (const Declaration& d : decls_) {
    declaration_in_progress_ = d.element;
    const Node& e = d.element;
    std::string_view local = e.local_name();
    if (local == "template") {
      auto t = std::make_unique<Template>();
      t->precedence = d.precedence;
      t->module_low_precedence = d.low_precedence;
      t->declaration_order = d.order;
      if (auto n = attr(e, "name")) {
        TRY_ASSIGN(t->name, qname(*n, d.info, false));
        auto prev = named_template_precedence_.find(t->name);
        // The comparison is with the current winner only. Equal precedence is an error, a higher
        // one takes over the name, and a lower one leaves the winner in place.
        if (prev != named_template_precedence_.end() && prev->second == d.precedence) {
          return error(e, "XTSE0660", "two templates named '" + std::string(*n) + "'");
        }
        if (prev == named_template_precedence_.end() || prev->second < d.precedence) {
          named_template_precedence_[t->name] = d.precedence;
          out_.named_templates[t->name] = t.get();
        }
      }
      if (!attr(e, "match") && !attr(e, "name")) {
        return error(e, "XTSE0500", "xsl:template needs match or name");
      }
      // A template that lost its name is kept all the same, since it may also have a match
      // pattern. The raw pointer stays valid after the move below, because moving a unique_ptr
      // does not move the object it owns.
      template_decls_.emplace_back(&d, t.get());
      out_.templates.push_back(std::move(t));
    } else if (local == "variable" || local == "param") {
      auto n = attr(e, "name");
      if (!n) return error(e, "XTSE0010", "xsl:" + std::string(local) + " needs name");
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      auto prev = global_precedence.find(name);
      if (prev != global_precedence.end() && prev->second == d.precedence) {
        return error(e, "XTSE0630", "two global variables named '" + std::string(*n) + "'");
      }
      // Only the winner is noted here; global slots are handed out in the second pass, when no
      // further declaration can replace it.
      if (prev == global_precedence.end() || prev->second < d.precedence) {
        global_precedence[name] = d.precedence;
        global_winner[name] = &d;
      }
    } else if (local == "function") {
      auto n = attr(e, "name");
      if (!n) return error(e, "XTSE0010", "xsl:function needs name");
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      if (xml::name_pool().ns_uri(name).empty()) {
        return error(e, "XTSE0740", "a stylesheet function needs a prefixed name");
      }
      int arity = 0;
      for (Node c = e.first_child(); c; c = c.next_sibling()) {
        if (is_xsl(c, "param")) ++arity;
      }
      auto key = std::make_pair(name, arity);
      auto prev = function_winner.find(key);
      if (prev != function_winner.end() && prev->second->precedence == d.precedence) {
        return error(e, "XTSE0770", "two functions named '" + std::string(*n) + "' with the same arity");
      }
      if (prev == function_winner.end() || prev->second->precedence < d.precedence) function_winner[key] = &d;
    } else if (local == "key") {
      auto n = attr(e, "name");
      auto m = attr(e, "match");
      if (!n || !m) return error(e, "XTSE0010", "xsl:key needs name and match");
      // The key value comes from use or from the content, never both nor neither.
      bool has_content = false;
      for (Node c = e.first_child(); c && !has_content; c = c.next_sibling()) {
        has_content = c.is(NodeKind::Element) || (c.is(NodeKind::Text) && !trim_whitespace(c.value()).empty());
      }
      // The two flags are equal when both are present or both are missing, and each of these cases
      // is an error.
      if (has_content == bool(attr(e, "use"))) {
        return error(e, "XTSE1205", "xsl:key needs either a use attribute or content");
      }
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      // The key's collation is known, and the same for all its declarations.
      std::string collation(attr(e, "collation") ? trim_whitespace(*attr(e, "collation")) : std::string_view());
      if (!collation.empty() && !Collation::make(collation, "", "")) {
        return error(e, "XTSE1210", "xsl:key: unknown collation " + collation);
      }
      // An empty string stands for codepoint comparison, so a declaration that names this
      // collation agrees with one that has no collation attribute.
      if (collation == "http://www.w3.org/2005/xpath-functions/collation/codepoint") collation.clear();
      auto [known, fresh] = key_collations.try_emplace(name, collation);
      if (!fresh && known->second != collation) {
        return error(e, "XTSE1220", "xsl:key: declarations of one key with different collations");
      }
      // All declarations of one key name share a single definition, whatever their precedence: a
      // later one adds to the key and does not replace it.
      auto& slot = out_.keys[name];
      if (!slot) slot = std::make_unique<KeyDefinition>();
      key_decls_.emplace_back(&d, slot.get());
    } else if (local == "attribute-set") {
      auto n = attr(e, "name");
      if (!n) return error(e, "XTSE0010", "xsl:attribute-set needs name");
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      // No winner is chosen here: declarations of the same name are all kept and later merged into
      // one set.
      attribute_sets[name].push_back(&d);
    } else if (local == "decimal-format") {
      xml::NameId name = 0;
      if (auto n = attr(e, "name")) {
        TRY_ASSIGN(name, qname(*n, d.info, false));
      }
      // Declarations of one name add up: each sets the properties it names.
      auto earlier = out_.decimal_formats.find(name);
      // Work on a copy of what earlier declarations built up, so properties this element does not
      // mention keep their values. Name 0 is the unnamed format.
      DecimalFormat f = earlier != out_.decimal_formats.end() ? earlier->second : DecimalFormat();
      struct CharProp { const char* attr; char32_t DecimalFormat::*field; };
      static const CharProp kChars[] = {
          {"decimal-separator", &DecimalFormat::decimal_separator},
          {"grouping-separator", &DecimalFormat::grouping_separator},
          {"minus-sign", &DecimalFormat::minus_sign},
          {"percent", &DecimalFormat::percent},
          {"per-mille", &DecimalFormat::per_mille},
          {"zero-digit", &DecimalFormat::zero_digit},
          {"digit", &DecimalFormat::digit},
          {"pattern-separator", &DecimalFormat::pattern_separator},
      };
      for (const CharProp& p : kChars) {
        if (auto v = attr(e, p.attr)) {
          TRY_ASSIGN(f.*p.field, single_char(*v, e));
        }
      }
      // Tested only when this element sets the property. The character must be a decimal digit of
      // value zero: "0" and U+0660 pass, while "1" and "x" do not.
      if (attr(e, "zero-digit") && !(u_charType(static_cast<UChar32>(f.zero_digit)) == U_DECIMAL_DIGIT_NUMBER &&
                                     u_charDigitValue(static_cast<UChar32>(f.zero_digit)) == 0)) {
        return error(e, "XTSE1295", "xsl:decimal-format: zero-digit must be a digit zero");
      }
      if (auto v = attr(e, "infinity")) f.infinity = std::string(*v);
      if (auto v = attr(e, "NaN")) f.nan = std::string(*v);
      out_.decimal_formats[name] = f;
    } else if (local == "namespace-alias") {
      auto sp = attr(e, "stylesheet-prefix");
      auto rp = attr(e, "result-prefix");
      if (!sp || !rp) return error(e, "XTSE0010", "xsl:namespace-alias needs both prefixes");
      // "#default" means the namespace that has no prefix, so it is looked up as the empty prefix.
      auto uri_of = [&](std::string_view p) { return d.info.namespaces->lookup(p == "#default" ? "" : p); };
      std::optional<std::string> su = uri_of(*sp), ru = uri_of(*rp);
      if (!su || !ru) return error(e, "XTSE0812", "undeclared prefix in xsl:namespace-alias");
      xml::NamePool& pool = xml::name_pool();
      // One namespace aliased two ways at one precedence, unless a higher one settles it.
      auto [it, fresh] = alias_settings.try_emplace(*su, AliasSetting{d.precedence, *ru, Node()});
      // A higher precedence replaces the alias and wipes an earlier conflict; a lower one, or an
      // equal one with the same result namespace, leaves the table as it is through the continue
      // below. A conflicting entry may still be written to aliases_, because it ends in an error
      // unless a higher precedence overwrites it.
      if (!fresh && it->second.precedence < d.precedence) {
        it->second = AliasSetting{d.precedence, *ru, Node()};
      } else if (!fresh && it->second.precedence == d.precedence && it->second.result_uri != *ru) {
        it->second.conflict = e;
      } else if (!fresh) {
        continue;
      }
      aliases_[*su] = {pool.intern(*rp == "#default" ? std::string_view() : *rp), pool.intern(*ru)};
      // Cached namespace lists carry the generation they were built under, so each change to
      // aliases_ has to raise it or lists made with the old aliases would still look current.
      ++alias_generation_;
    } else if (local == "strip-space" || local == "preserve-space") {
      auto els = attr(e, "elements");
      if (!els) return error(e, "XTSE0010", "xsl:" + std::string(local) + " needs elements");
      // Each token becomes a rule of its own. The more exact the name test, the higher its class:
      // "*" gets -1, "*:name" gets 0 and a full name gets 1.
      for (std::string_view t : whitespace_tokens(*els)) {
        SpaceRule r;
        r.strip = local == "strip-space";
        r.precedence = d.precedence;
        if (t == "*") {
          r.any = true;
          r.priority_class = -1;
        } else if (t.size() > 2 && t.substr(t.size() - 2) == ":*") {
          std::optional<std::string> uri = d.info.namespaces->lookup(t.substr(0, t.size() - 2));
          if (!uri) return error(e, "XTSE0280", "undeclared prefix in '" + std::string(t) + "'");
          r.ns = xml::name_pool().intern(*uri);
          r.ns_wildcard = true;
        } else if (t.substr(0, 2) == "*:") {
          // The local name is interned without a namespace, and the out-of-range id in r.ns below
          // marks the rule as matching on the local part alone.
          r.name = xml::name_pool().name("", t.substr(2));
          r.any = false;
          r.ns_wildcard = false;
          r.priority_class = 0;
          r.ns = UINT32_MAX;  // any namespace, this local name
        } else {
          TRY_ASSIGN(r.name, qname(t, d.info, false));
          // These names refer to elements of source documents, so an unprefixed one takes the
          // XPath default namespace, whereas qname was told not to apply a default.
          if (!d.info.xpath_default_namespace.empty() && t.find(':') == std::string_view::npos) {
            r.name = xml::name_pool().name(d.info.xpath_default_namespace, t);
          }
          r.priority_class = 1;
        }
        out_.space_rules.push_back(r);
      }
    } else if (local == "mode") {
      xml::NameId name = 0;
      // A missing name and "#unnamed" both leave the name at 0, the unnamed mode.
      if (auto n = attr(e, "name"); n && trim_whitespace(*n) != "#unnamed") {
        TRY_ASSIGN(name, qname(*n, d.info, false));
      }
      static const std::pair<std::string_view, OnNoMatch> kOnNoMatch[] = {
          {"text-only-copy", OnNoMatch::TextOnlyCopy}, {"shallow-copy", OnNoMatch::ShallowCopy},
          {"deep-copy", OnNoMatch::DeepCopy},          {"shallow-skip", OnNoMatch::ShallowSkip},
          {"deep-skip", OnNoMatch::DeepSkip},          {"fail", OnNoMatch::Fail},
      };
      if (auto v = attr(e, "on-no-match")) {
        std::string_view value = trim_whitespace(*v);
        auto it = std::find_if(std::begin(kOnNoMatch), std::end(kOnNoMatch),
                               [&](const auto& entry) { return entry.first == value; });
        if (it == std::end(kOnNoMatch)) return error(e, "XTSE0020", "invalid on-no-match '" + std::string(value) + "'");
        mode(name)->on_no_match = it->second;
      } else {
        // Called for its effect: a mode that is declared without on-no-match is still registered,
        // even if no template mentions it.
        mode(name);
      }
      // Streaming, accumulators and typed modes change nothing for untyped trees in memory.
    } else if (local == "output" || local == "character-map") {
      // Serialisation settings: the result stays a tree, so they change nothing; only
      // the references between character maps are checked.
      if (local == "character-map") {
        auto n = attr(e, "name");
        if (!n) return error(e, "XTSE0010", "xsl:character-map needs name");
        TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
        auto [it, fresh] = character_maps.try_emplace(name, &d);
        // A fresh entry points at this very declaration, so the precedence test needs the fresh
        // flag to avoid reporting a map as its own duplicate.
        if (!fresh && it->second->precedence == d.precedence) {
          return error(e, "XTSE1580", "two character maps named '" + std::string(*n) + "'");
        }
        if (it->second->precedence < d.precedence) it->second = &d;
      }
      // Output declarations are added too, since they can also refer to character maps. An
      // overridden map is added as well, so its references must still resolve.
      map_users.push_back(&d);
    } else if (local == "import-schema") {
      return error(e, "XTSE1650", "schema-aware processing is not available");
    } else if (!d.info.forwards) {
      return error(e, "XTSE0010", "unknown declaration xsl:" + std::string(local));
    }
  }

  // Globals in declaration order of the winners.
  for (const Declaration& d : decls_) {
    declaration_in_progress_ = d.element;
    std::string_view local = d.element.local_name();
    if (local != "variable" && local != "param") continue;
    // The attribute can be dereferenced and the name resolved again without new checks, because
    // the first pass has already stopped on a missing or bad name.
    TRY_ASSIGN(xml::NameId name, qname(*attr(d.element, "name"), d.info, false));
    if (global_winner[name] != &d) continue;
    // The index into out_.globals is also the position in global_decls_, and compile_bodies pairs
    // the two by it, so both must grow together.
    uint32_t index = static_cast<uint32_t>(out_.globals.size());
    GlobalVariable g;
    g.name = name;
    g.is_param = local == "param";
    g.precedence = d.precedence;
    out_.globals.push_back(std::move(g));
    out_.global_index[name] = index;
    global_decls_.push_back(&d);
  }

  for (auto& [key, d] : function_winner) {
    auto f = std::make_unique<StylesheetFunction>();
    f->name = key.first;
    // Only winners get a function object; an overridden declaration is dropped here and its body
    // is never compiled.
    out_.functions_by_signature[key] = f.get();
    function_decls_.emplace_back(d, f.get());
    out_.functions.push_back(std::move(f));
  }

  for (auto& [name, list] : attribute_sets) {
    auto set = std::make_unique<AttributeSet>();
    for (const Declaration* d : list) attribute_set_decls_.emplace_back(d, set.get());
    out_.attribute_sets[name] = std::move(set);
  }
  // Every character map used exists, and none uses itself, directly or not.
  std::unordered_map<const Declaration*, std::vector<const Declaration*>> uses;
  for (const Declaration* d : map_users) {
    declaration_in_progress_ = d->element;
    auto list = attr(d->element, "use-character-maps");
    if (!list) continue;
    for (std::string_view t : whitespace_tokens(*list)) {
      TRY_ASSIGN(xml::NameId name, qname(t, d->info, false));
      auto it = character_maps.find(name);
      if (it == character_maps.end()) {
        return error(d->element, "XTSE1590", "no character map named '" + std::string(t) + "'");
      }
      // References resolve to the winning map of that name, so the search for cycles follows the
      // maps in force and not overridden ones.
      uses[d].push_back(it->second);
    }
  }
  std::unordered_map<const Declaration*, int> visit;  // 1 on the path, 2 done
  // Depth-first search: meeting a map that is still on the path means a cycle, while a finished
  // one is skipped. If a uses b and c, and both use d, then d is searched once and is no error.
  std::function<bool(const Declaration*)> cyclic = [&](const Declaration* m) {
    int& state = visit[m];
    if (state) return state == 1;
    state = 1;
    for (const Declaration* used : uses[m]) {
      if (cyclic(used)) return true;
    }
    visit[m] = 2;
    return false;
  };
  for (const auto& [name, m] : character_maps) {
    if (cyclic(m)) return error(m->element, "XTSE1600", "a character map uses itself");
  }
  for (const auto& [uri, setting] : alias_settings) {
    if (setting.conflict) return error(setting.conflict, "XTSE0810", "namespace " + uri + " is aliased two ways");
  }
  TRY(check_conflicting_settings(decls_, [&](const Declaration& d) -> common::Result<xml::NameId> {
    // Keeps the location current, so that a name that fails to resolve is reported at its own
    // declaration.
    declaration_in_progress_ = d.element;
    auto n = attr(d.element, "name");
    if (!n) return xml::NameId(0);
    return qname(*n, d.info, false);
  }));
  // Cleared on success, so that an error raised later is not located at the last declaration read
  // here.
  declaration_in_progress_ = Node();
  return Status::success();
}

// ---------------------------------------------------------------- bodies

common::Status Compiler::compile_template(const Declaration& d, Template& t) {
  const Node& e = d.element;
  if (auto m = attr(e, "match")) {
    // The pattern has a scope and a frame of its own, separate from the body's, so variables bound
    // inside the pattern are neither visible to the body nor counted in its frame.
    BodyScope pattern_scope;
    pattern_scope.globals_only = true;
    common::Result<xpath::Pattern> p = pattern(*m, d.info, &pattern_scope);
    // The error is rebuilt with the same code and message so that it names the template element.
    if (!p) return error(e, p.error().code, p.error().message);
    t.match = std::move(*p);
    t.pattern_frame_size = pattern_scope.next_slot;
    std::vector<xml::NameId> modes;
    // Without a mode attribute the template belongs to the unnamed mode, id 0. An attribute that
    // is present but blank gives no tokens and ends in XTSE0550.
    std::string_view mode_attr = attr(e, "mode").value_or("#default");
    for (std::string_view token : whitespace_tokens(mode_attr)) {
      if (token == "#default") {
        modes.push_back(0);
      } else if (token == "#all") {
        modes.push_back(kAllModes);
      } else {
        TRY_ASSIGN(xml::NameId mn, qname(token, d.info, false));
        modes.push_back(mn);
      }
    }
    if (modes.empty()) return error(e, "XTSE0550", "empty mode list");
    if (auto pr = attr(e, "priority")) {
      t.priority = xpath::Decimal::parse_decimal(trim_whitespace(*pr));
      if (!t.priority) return error(e, "XTSE0530", "invalid priority '" + std::string(*pr) + "'");
    }
    // Only templates with a match pattern are listed, which is why build_modes can dereference
    // t->match without a test.
    template_modes_.emplace_back(&t, std::move(modes));
  } else if (attr(e, "mode") || attr(e, "priority")) {
    return error(e, "XTSE0500", "mode and priority need a match attribute");
  }
  if (auto as = attr(e, "as")) {
    TRY_ASSIGN(xpath::SequenceType st, sequence_type(*as, d.info));
    t.as = st;
  }
  BodyScope scope;
  // Parameters are compiled before the body, in the same scope, so that the body finds their names
  // and slots. The body is then told to allow xsl:param children, which are still there among its
  // nodes.
  TRY_ASSIGN(t.params, params(e, d.info, scope, false));
  TRY_ASSIGN(t.body, sequence_constructor(e, d.info, scope, true));
  t.body.find_last_apply();
  // Read only after the body is compiled, since its variables may take further slots in the scope.
  t.frame_size = scope.next_slot;
  return Status::success();
}

// Fills in the object whose signature compile_bodies has already published, so a body may call its
// own function or one declared later. Parameters and body share one scope, as in a template.
common::Status Compiler::compile_function(const Declaration& d, StylesheetFunction& f) {
  BodyScope scope;
  TRY_ASSIGN(f.params, params(d.element, d.info, scope, true));
  if (auto as = attr(d.element, "as")) {
    TRY_ASSIGN(xpath::SequenceType st, sequence_type(*as, d.info));
    f.as = st;
  }
  TRY_ASSIGN(f.body, sequence_constructor(d.element, d.info, scope, true));
  f.frame_size = scope.next_slot;
  return Status::success();
}

// Runs after read_declarations, so every global, template and attribute set can be found by name
// whatever the document order. Each declaration compiles into the object registered for it, and
// the first error ends the run.
common::Status Compiler::compile_bodies() {
  // Stylesheet functions become host functions first: any expression may call them.
  for (auto& [d, f] : function_decls_) {
    declaration_in_progress_ = d->element;
    BodyScope scope;
    std::vector<xpath::SequenceType> types;
    for (Node c = d->element.first_child(); c; c = c.next_sibling()) {
      if (!is_xsl(c, "param")) continue;
      // A parameter without an as attribute accepts any sequence, written item()* in XPath.
      xpath::SequenceType st;
      st.item.kind = xpath::ItemType::Kind::AnyItem;
      st.occurrence = xpath::Occurrence::ZeroOrMore;
      if (auto as = attr(c, "as")) {
        // The parameter element may declare namespaces itself, so its type is read with its own
        // info and not the function's.
        TRY_ASSIGN(st, sequence_type(*as, info_for(c, d->info)));
      }
      types.push_back(st);
    }
    xpath::FunctionDef def;
    def.name = f->name;
    // Stylesheet functions have no optional parameters, so both limits are the same count.
    def.min_arity = def.max_arity = static_cast<int>(types.size());
    def.params = types;
    def.result.item.kind = xpath::ItemType::Kind::AnyItem;
    def.result.occurrence = xpath::Occurrence::ZeroOrMore;
    if (auto as = attr(d->element, "as")) {
      TRY_ASSIGN(def.result, sequence_type(*as, d->info));
    }
    // A plain pointer is copied for the lambda, as C++17 does not let it capture a structured
    // binding. The object belongs to out_.functions and its body is still empty at this point; the
    // lambda reads it only when called, after compilation.
    const StylesheetFunction* target = f;
    def.body = [target](xpath::CallContext& call, std::vector<xpath::Sequence>& args) -> common::Result<xpath::Sequence> {
      Transformer* tx = transformer_of(call.eval);
      if (!tx) return common::make_error("XPST0017", "stylesheet function called outside a transformation");
      return tx->call_function(*target, args, call.eval);
    };
    def.focus_dependent = true;
    out_.host_functions->add(std::move(def));
  }

  for (size_t i = 0; i < global_decls_.size(); ++i) {
    const Declaration& d = *global_decls_[i];
    declaration_in_progress_ = d.element;
    out_.globals[i].origin = SourceOrigin::of(d.element);
    // Each global gets a fresh scope, so its slots start at 0 and its frame holds only its own
    // local variables.
    BodyScope scope;
    TRY_ASSIGN(out_.globals[i].value, value_source(d.element, d.info, scope));
    out_.globals[i].frame_size = scope.next_slot;
    out_.globals[i].required = out_.globals[i].is_param && attr(d.element, "required").value_or("no") == "yes";
  }
  for (auto& [d, f] : function_decls_) {
    declaration_in_progress_ = d->element;
    TRY(compile_function(*d, *f));
  }
  for (auto& [d, t] : template_decls_) {
    declaration_in_progress_ = d->element;
    TRY(compile_template(*d, *t));
  }

  for (auto& [d, key] : key_decls_) {
    declaration_in_progress_ = d->element;
    BodyScope scope;
    // While the match pattern is compiled only globals are in scope; the flag is cleared below for
    // the use expression or the content, which share the scope and go on counting its slots.
    scope.globals_only = true;
    common::Result<xpath::Pattern> p = pattern(*attr(d->element, "match"), d->info, &scope);
    if (!p) return error(d->element, p.error().code, p.error().message);
    key->matches.push_back(std::move(*p));
    scope.globals_only = false;
    if (auto use = attr(d->element, "use")) {
      TRY_ASSIGN(xpath::Expression e, expression(*use, d->info, &scope));
      key->uses.push_back(std::move(e));
      // matches, uses and bodies run in parallel, one entry per declaration. The null here and the
      // nullopt in the other branch keep them aligned, so each push must have its counterpart.
      key->bodies.push_back(nullptr);
    } else {
      auto body = std::make_unique<SequenceConstructor>();
      TRY_ASSIGN(*body, sequence_constructor(d->element, d->info, scope));
      key->uses.push_back(std::nullopt);
      key->bodies.push_back(body.get());
      key->owned_bodies.push_back(std::move(body));
    }
    // Declarations of one key start counting slots at 0 separately, so the shared frame needs the
    // largest count and not the sum: 2 and 5 slots give 5.
    key->frame_size = std::max(key->frame_size, scope.next_slot);
  }

  for (auto& [d, set] : attribute_set_decls_) {
    declaration_in_progress_ = d->element;
    BodyScope scope;
    for (Node c = d->element.first_child(); c; c = c.next_sibling()) {
      if (!c.is(NodeKind::Element)) continue;
      if (!is_xsl(c, "attribute")) return error(c, "XTSE0010", "xsl:attribute-set may contain only xsl:attribute");
      TRY_ASSIGN(InstructionPtr inst, instruction(c, info_for(c, d->info), scope));
      inst->origin = SourceOrigin::of(c);
      // Declarations of one set append to the same list in the order they were read, so a later
      // one's attributes come after those of an earlier one.
      set->attributes.instructions.push_back(std::move(inst));
    }
    set->frame_size = std::max(set->frame_size, scope.next_slot);
    if (auto used = attr(d->element, "use-attribute-sets")) {
      TRY_ASSIGN(UseAttributeSets u, use_attribute_sets(used, d->element, d->info));
      for (const AttributeSet* s : u.sets) set->used_sets.push_back(s);
    }
  }
  // An attribute set may not use itself, directly or through others.
  std::unordered_map<const AttributeSet*, int> state;  // 1 = on the path, 2 = done
  // The same search as for character maps, run only now because used_sets is complete only after
  // all declarations have been handled.
  std::function<bool(const AttributeSet*)> cyclic = [&](const AttributeSet* set) {
    int& s = state[set];
    if (s == 1) return true;
    if (s == 2) return false;
    s = 1;
    for (const AttributeSet* used : set->used_sets) {
      if (cyclic(used)) return true;
    }
    state[set] = 2;
    return false;
  };
  // A set with several declarations turns up here more than once; after the first time its state
  // is 2 and the call returns at once.
  for (auto& [d, set] : attribute_set_decls_) {
    if (cyclic(set)) return error(d->element, "XTSE0720", "attribute set uses itself");
  }
  declaration_in_progress_ = Node();
  return Status::success();
}

// Gives each mode its sorted rules and an index over them by node kind and name. It needs the
// patterns and priorities that compile_template stores.
void Compiler::build_modes() {
  mode(0);
  for (auto& [t, modes] : template_modes_) {
    for (xml::NameId m : modes) {
      // All modes named by templates are registered before the loop below, so that an #all rule
      // reaches every one of them and out_.modes does not change while it is walked. #all itself
      // is not a mode.
      if (m != kAllModes) mode(m);
    }
  }
  for (auto& m : out_.modes) {
    std::vector<TemplateRule> rules;
    for (auto& [t, modes] : template_modes_) {
      bool applies = std::find(modes.begin(), modes.end(), m->name) != modes.end() ||
                     std::find(modes.begin(), modes.end(), kAllModes) != modes.end();
      if (!applies) continue;
      const std::optional<xpath::Decimal>& explicit_priority = t->priority;
      // A union pattern gives one rule per alternative: match="a|b[1]" yields two rules, each with
      // its own default priority, unless an explicit priority applies to both. The rule points
      // into the compiled pattern, which must therefore stay in place.
      for (const xpath::PatternAlternative& alt : t->match->alternatives()) {
        TemplateRule r;
        r.tmpl = t;
        r.alternative = &alt;
        r.priority = explicit_priority ? *explicit_priority : alt.default_priority;
        rules.push_back(r);
      }
    }
    // Best rule first: higher import precedence, then higher priority, then the later declaration.
    // Alternatives of one template with equal priority tie on all three, and the stable sort keeps
    // them in pattern order.
    std::stable_sort(rules.begin(), rules.end(), [](const TemplateRule& a, const TemplateRule& b) {
      if (a.tmpl->precedence != b.tmpl->precedence) return a.tmpl->precedence > b.tmpl->precedence;
      int c = compare(a.priority, b.priority);
      if (c != 0) return c > 0;
      return a.tmpl->declaration_order > b.tmpl->declaration_order;
    });
    m->rules = std::move(rules);
    // Rules are added in sorted order, so every index list is ascending and its front is the best
    // rule of that list. A lookup that joins several lists can merge them by index alone.
    for (uint32_t i = 0; i < m->rules.size(); ++i) {
      const xpath::PatternAlternative& alt = *m->rules[i].alternative;
      if (!alt.kind) {
        m->any_kind.push_back(i);
      } else if (alt.name != 0) {
        // Kind and name are packed into one number, the kind in the upper half and the name in the
        // lower 32 bits, so the same name on an element and on an attribute gives different keys.
        uint64_t key = (static_cast<uint64_t>(*alt.kind) << 32) | alt.name;
        m->by_kind_and_name[key].push_back(i);
      } else {
        m->by_kind[static_cast<size_t>(*alt.kind)].push_back(i);
      }
    }
    // Has to come after the lists above are filled, as it is worked out from them.
    m->silent_below_elements = is_silent_below_elements(*m);
  }
  out_.default_mode = out_.modes_by_name[0];
}

}  // namespace xslt
