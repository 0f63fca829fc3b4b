// One builder per XSLT instruction, found through a table keyed by the interned name of
// the instruction element; Compiler::instruction is the one caller.
#include <unordered_map>

#include "xslt/attribute_check.h"
#include "xslt/compiler.h"
#include "xslt/lexical.h"

namespace xslt {

using common::Result;
using common::Status;
using xml::Node;
using xml::NodeKind;

namespace {

using Built = Result<InstructionPtr>;

// Instruction elements have their attributes checked in Compiler::instruction, but parts such as
// xsl:when, xsl:catch and xsl:matching-substring do not pass through there, so their builders call
// this instead. Elements outside the XSLT namespace succeed here, and so does an element whose
// info is marked future, where an unfamiliar attribute must not be an error.
Status check_attributes_of_child(const Node& c, const ElementInfo& ci) {
  if (!ci.future && Compiler::in_xslt_namespace(c)) TRY(check_xslt_attributes(c));
  return Status::success();
}

// Without a select attribute the instruction works on child::node(). The sort keys and parameters
// are gathered by separate passes over the same children, and each pass skips what it does not
// recognise, so the loop at the end is what rejects other child elements.
Built apply_templates(InstructionSite& s) {
  std::string_view select = Compiler::attr(s.element, "select").value_or("child::node()");
  TRY_ASSIGN(xpath::Expression x, s.expr(select));
  auto inst = std::make_unique<ApplyTemplatesInstr>(std::move(x));
  inst->atomic_items = s.info.forwards;
  // The mode has three cases: "#current" sets a flag and leaves the mode to be settled at run
  // time, "#default" or a missing attribute takes mode 0, and any other value is resolved as a
  // QName. The trim lets " #current " match the keyword instead of being read as a name.
  std::string_view m = trim_whitespace(Compiler::attr(s.element, "mode").value_or("#default"));
  if (m == "#current") {
    inst->use_current_mode = true;
  } else if (m == "#default") {
    inst->mode = s.compiler.mode(0);
  } else {
    TRY_ASSIGN(xml::NameId mn, s.compiler.qname(m, s.info, false));
    inst->mode = s.compiler.mode(mn);
  }
  TRY_ASSIGN(inst->sorts, s.compiler.sort_keys(s.element, s.info, s.scope));
  TRY_ASSIGN(inst->params, s.compiler.with_params(s.element, s.info, s.scope));
  for (Node c = s.element.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Element) && !Compiler::is_xsl(c, "sort") && !Compiler::is_xsl(c, "with-param")) {
      return Compiler::error(c, "XTSE0010", "only xsl:sort and xsl:with-param may appear in xsl:apply-templates");
    }
  }
  return InstructionPtr(std::move(inst));
}

// The target is looked up while this call is being compiled, so every named template must be
// registered before any body that calls it. A name that is not registered yet is reported as
// XTSE0650, even if its template comes later in the stylesheet.
Built call_template(InstructionSite& s) {
  TRY_ASSIGN(std::string_view n, s.need("name"));
  TRY_ASSIGN(xml::NameId tn, s.compiler.qname(n, s.info, false));
  const Template* target = s.compiler.named_template(tn);
  if (!target) return Compiler::error(s.element, "XTSE0650", "no template named '" + std::string(n) + "'");
  auto inst = std::make_unique<CallTemplateInstr>();
  // The instruction only borrows the template through a raw pointer, so the template object must
  // neither move nor be destroyed while the instruction exists.
  inst->target = target;
  TRY_ASSIGN(inst->params, s.compiler.with_params(s.element, s.info, s.scope));
  // The compiler is handed the address of the instruction together with its element. Moving the
  // unique_ptr into the result below does not move the object, so the recorded address stays good.
  s.compiler.add_call_site(inst.get(), s.element);
  return InstructionPtr(std::move(inst));
}

// Shared by xsl:apply-imports and xsl:next-match, which differ here in the imports_only flag
// alone. Both read just the xsl:with-param children; other children are neither compiled nor
// reported.
Built apply_next(InstructionSite& s, bool imports_only) {
  auto inst = std::make_unique<ApplyNextInstr>();
  inst->imports_only = imports_only;
  TRY_ASSIGN(inst->params, s.compiler.with_params(s.element, s.info, s.scope));
  return InstructionPtr(std::move(inst));
}
Built apply_imports(InstructionSite& s) { return apply_next(s, true); }
Built next_match(InstructionSite& s) { return apply_next(s, false); }

Built for_each(InstructionSite& s) {
  TRY_ASSIGN(std::string_view select, s.need("select"));
  TRY_ASSIGN(xpath::Expression x, s.expr(select));
  auto inst = std::make_unique<ForEachInstr>(std::move(x));
  TRY_ASSIGN(inst->sorts, s.compiler.sort_keys(s.element, s.info, s.scope));
  TRY_ASSIGN(inst->body, s.body());
  return InstructionPtr(std::move(inst));
}

// The four grouping attributes exclude one another, but each is compiled as it is found and the
// count is checked afterwards. With both group-by and group-adjacent present, given reaches 2 and
// the result is XTSE1080; with none it stays 0 and gives the same error. Because the count is
// checked last, a syntax error in one of the attributes is reported ahead of XTSE1080.
Built for_each_group(InstructionSite& s) {
  TRY_ASSIGN(std::string_view select, s.need("select"));
  TRY_ASSIGN(xpath::Expression x, s.expr(select));
  auto inst = std::make_unique<ForEachGroupInstr>(std::move(x));
  int given = 0;
  if (auto v = Compiler::attr(s.element, "group-by")) {
    inst->kind = ForEachGroupInstr::Kind::By;
    TRY_ASSIGN(xpath::Expression k, s.expr(*v));
    inst->key = std::move(k);
    ++given;
  }
  if (auto v = Compiler::attr(s.element, "group-adjacent")) {
    inst->kind = ForEachGroupInstr::Kind::Adjacent;
    TRY_ASSIGN(xpath::Expression k, s.expr(*v));
    inst->key = std::move(k);
    ++given;
  }
  for (const char* a : {"group-starting-with", "group-ending-with"}) {
    if (auto v = Compiler::attr(s.element, a)) {
      // Index 6 is the first letter after "group-": 's' in "group-starting-with" and 'e' in
      // "group-ending-with". Another attribute name added to this list would need a different
      // test.
      inst->kind = a[6] == 's' ? ForEachGroupInstr::Kind::StartingWith : ForEachGroupInstr::Kind::EndingWith;
      TRY_ASSIGN(xpath::Pattern p, s.pattern(*v));
      inst->pattern = std::move(p);
      ++given;
    }
  }
  if (given != 1) return Compiler::error(s.element, "XTSE1080", "xsl:for-each-group needs exactly one grouping attribute");
  // The key is set by group-by and group-adjacent and not by the two pattern attributes, so an
  // empty key here means that the grouping compares no values and a collation has nothing to act
  // on.
  if (Compiler::attr(s.element, "collation") && !inst->key) {
    return Compiler::error(s.element, "XTSE1090", "collation needs group-by or group-adjacent");
  }
  inst->xpath1_compatible = s.info.backwards;
  TRY_ASSIGN(inst->sorts, s.compiler.sort_keys(s.element, s.info, s.scope));
  TRY_ASSIGN(inst->body, s.body());
  return InstructionPtr(std::move(inst));
}

Built if_(InstructionSite& s) {
  TRY_ASSIGN(std::string_view t, s.need("test"));
  TRY_ASSIGN(xpath::Expression x, s.expr(t));
  auto inst = std::make_unique<IfInstr>(std::move(x));
  TRY_ASSIGN(inst->body, s.body());
  return InstructionPtr(std::move(inst));
}

// The children are handled by hand because xsl:when and xsl:otherwise are not instructions: each
// has its own static context and its own body. Order matters, as any xsl:when after xsl:otherwise
// is an error, and whens keeps document order so that the first true test can win. Whitespace
// text, comments and xsl:fallback are passed over.
Built choose(InstructionSite& s) {
  auto inst = std::make_unique<ChooseInstr>();
  bool otherwise_seen = false;
  for (Node c = s.element.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text)) {
      if (!whitespace_only(c.value())) return Compiler::error(s.element, "XTSE0010", "text is not allowed in xsl:choose");
      continue;
    }
    if (!c.is(NodeKind::Element)) continue;
    // info_for may hand back a reference to this object, so it has to live as long as ci does.
    ElementInfo storage;
    const ElementInfo& ci = s.compiler.info_for(c, s.info, storage);
    TRY(check_attributes_of_child(c, ci));
    if (Compiler::is_xsl(c, "when")) {
      if (otherwise_seen) return Compiler::error(c, "XTSE0010", "xsl:when after xsl:otherwise");
      auto t = Compiler::attr(c, "test");
      if (!t) return Compiler::error(c, "XTSE0010", "xsl:when needs test");
      // InstructionSite::expr would compile with the context of xsl:choose and report errors at
      // that element. Calling the compiler directly uses the context of the xsl:when, with its own
      // namespaces and version, and puts the error on the xsl:when.
      common::Result<xpath::Expression> x = s.compiler.expression(*t, ci, &s.scope);
      if (!x) return Compiler::error(c, x.error().code, x.error().message);
      TRY_ASSIGN(SequenceConstructor branch, s.compiler.sequence_constructor(c, ci, s.scope));
      inst->whens.emplace_back(std::move(*x), std::move(branch));
    } else if (Compiler::is_xsl(c, "otherwise")) {
      if (otherwise_seen) return Compiler::error(c, "XTSE0010", "two xsl:otherwise");
      otherwise_seen = true;
      TRY_ASSIGN(inst->otherwise, s.compiler.sequence_constructor(c, ci, s.scope));
    } else if (!Compiler::is_xsl(c, "fallback")) {
      return Compiler::error(c, "XTSE0010", "only xsl:when and xsl:otherwise may appear in xsl:choose");
    }
  }
  // An xsl:otherwise alone is rejected here. The compiler itself does build a ChooseInstr without
  // any whens, to run fallbacks, but it does so directly and not through this builder.
  if (inst->whens.empty()) return Compiler::error(s.element, "XTSE0010", "xsl:choose needs an xsl:when");
  return InstructionPtr(std::move(inst));
}

// The value is compiled before the name is bound, so a variable's own select or content cannot
// refer to the variable being declared. The binding then stays in scope.locals for the following
// siblings, until the enclosing sequence_constructor cuts the list back.
Built variable(InstructionSite& s) {
  TRY_ASSIGN(std::string_view n, s.need("name"));
  auto inst = std::make_unique<LocalVariable>();
  TRY_ASSIGN(xml::NameId vn, s.compiler.qname(n, s.info, false));
  TRY_ASSIGN(inst->value, s.compiler.value_source(s.element, s.info, s.scope));
  // Variables inside the value have drawn their slots by now. If next_slot is 3 and the content
  // declares one inner variable, the inner one gets slot 3 and this one slot 4.
  inst->slot = s.scope.next_slot++;
  s.scope.locals.emplace_back(vn, inst->slot);
  return InstructionPtr(std::move(inst));
}

Built sequence(InstructionSite& s) {
  TRY_ASSIGN(std::string_view select, s.need("select"));
  TRY_ASSIGN(xpath::Expression x, s.expr(select));
  return InstructionPtr(std::make_unique<SequenceInstr>(std::move(x)));
}

Built value_of(InstructionSite& s) {
  auto inst = std::make_unique<ValueOf>();
  TRY(s.select_or_body(inst->select, inst->body));
  TRY(s.opt_avt("separator", inst->separator));
  // In backwards-compatible mode xsl:value-of outputs just the first item, as XSLT 1.0 did, but an
  // explicit separator asks for the whole sequence and switches that off. This must therefore
  // follow the line that reads the separator.
  inst->first_item_only = s.info.backwards && !inst->separator;
  return InstructionPtr(std::move(inst));
}

// Text is taken as it stands, without whitespace stripping, which is what xsl:text is for.
// Comments and processing instructions are skipped, so "a" and "b" with a comment between them
// become the single text "ab".
Built text(InstructionSite& s) {
  auto inst = std::make_unique<LiteralText>();
  for (Node c = s.element.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Element)) return Compiler::error(c, "XTSE0010", "xsl:text may contain only text");
    if (c.is(NodeKind::Text)) inst->text += c.value();
  }
  // A closing brace alone is enough to take this route, since in a text value template a literal
  // brace is written doubled and has to be reduced to one. Text without braces stays a plain
  // LiteralText and costs nothing to evaluate.
  if (s.info.expand_text && inst->text.find_first_of("{}") != std::string::npos) {
    Avt value;
    TRY(s.avt(inst->text, value));
    return InstructionPtr(std::make_unique<TextValueTemplate>(std::move(value)));
  }
  return InstructionPtr(std::move(inst));
}

// Filled in place: xsl:attribute is the commonest instruction of a Schematron
// stylesheet, and a name passed back through a Result is moved twice more.
Status computed_name(InstructionSite& s, bool is_attribute, ComputedName& cn) {
  TRY_ASSIGN(std::string_view n, s.need("name"));
  TRY(s.avt(n, cn.name));
  TRY(s.opt_avt("namespace", cn.ns));
  // The name is an attribute value template, so its prefix may be known only once it has been
  // evaluated. The in-scope namespaces are kept with it so that the prefix can still be resolved
  // then.
  cn.scope = s.info.namespaces;
  cn.is_attribute = is_attribute;
  return Status::success();
}

Built element(InstructionSite& s) {
  auto inst = std::make_unique<ElementInstr>();
  TRY(computed_name(s, false, inst->name));
  // The attribute sets are looked up now, so they must be registered before any body is compiled;
  // a name that is not found is XTSE0710.
  TRY_ASSIGN(inst->attribute_sets,
             s.compiler.use_attribute_sets(Compiler::attr(s.element, "use-attribute-sets"), s.element, s.info));
  TRY_ASSIGN(inst->body, s.body());
  return InstructionPtr(std::move(inst));
}

// A select attribute and content exclude each other, which select_or_body enforces. The optional
// separator is stored in either case.
Built attribute(InstructionSite& s) {
  auto inst = std::make_unique<AttributeInstr>();
  TRY(computed_name(s, true, inst->name));
  TRY(s.select_or_body(inst->select, inst->body));
  TRY(s.opt_avt("separator", inst->separator));
  return InstructionPtr(std::move(inst));
}

Built namespace_(InstructionSite& s) {
  auto inst = std::make_unique<NamespaceInstr>();
  TRY_ASSIGN(std::string_view n, s.need("name"));
  TRY(s.avt(n, inst->name));
  TRY(s.select_or_body(inst->select, inst->body));
  return InstructionPtr(std::move(inst));
}

Built comment(InstructionSite& s) {
  auto inst = std::make_unique<CommentInstr>();
  TRY(s.select_or_body(inst->select, inst->body));
  return InstructionPtr(std::move(inst));
}

Built processing_instruction(InstructionSite& s) {
  auto inst = std::make_unique<ProcessingInstructionInstr>();
  TRY_ASSIGN(std::string_view n, s.need("name"));
  TRY(s.avt(n, inst->name));
  TRY(s.select_or_body(inst->select, inst->body));
  return InstructionPtr(std::move(inst));
}

Built document(InstructionSite& s) {
  auto inst = std::make_unique<DocumentInstr>();
  TRY_ASSIGN(inst->body, s.body());
  return InstructionPtr(std::move(inst));
}

// Anything other than "no" counts as yes, including a missing attribute. Both xsl:copy and
// xsl:copy-of use this reading.
bool copy_namespaces(InstructionSite& s) {
  return trim_whitespace(Compiler::attr(s.element, "copy-namespaces").value_or("yes")) != "no";
}

Built copy(InstructionSite& s) {
  auto inst = std::make_unique<Copy>();
  TRY_ASSIGN(inst->attribute_sets,
             s.compiler.use_attribute_sets(Compiler::attr(s.element, "use-attribute-sets"), s.element, s.info));
  inst->copy_namespaces = copy_namespaces(s);
  TRY_ASSIGN(inst->body, s.body());
  return InstructionPtr(std::move(inst));
}

Built copy_of(InstructionSite& s) {
  TRY_ASSIGN(std::string_view select, s.need("select"));
  TRY_ASSIGN(xpath::Expression x, s.expr(select));
  auto inst = std::make_unique<CopyOf>(std::move(x));
  inst->copy_namespaces = copy_namespaces(s);
  return InstructionPtr(std::move(inst));
}

// Level is checked here because it is a fixed keyword, and an unknown value is XTSE0020. The
// formatting attributes from format to grouping-size are attribute value templates, whose values
// are not known until run time, so they are only compiled here.
Built number(InstructionSite& s) {
  auto inst = std::make_unique<NumberInstr>();
  std::string_view level = trim_whitespace(Compiler::attr(s.element, "level").value_or("single"));
  if (level == "single") {
    inst->level = NumberInstr::Level::Single;
  } else if (level == "multiple") {
    inst->level = NumberInstr::Level::Multiple;
  } else if (level == "any") {
    inst->level = NumberInstr::Level::Any;
  } else {
    return Compiler::error(s.element, "XTSE0020", "invalid level '" + std::string(level) + "'");
  }
  TRY(s.opt_expr("value", inst->value));
  TRY(s.opt_expr("select", inst->select));
  if (auto v = Compiler::attr(s.element, "count")) {
    // Count and from are patterns and not expressions: they are matched against nodes while
    // numbering. Either one stays unset when its attribute is missing.
    TRY_ASSIGN(inst->count, s.pattern(*v));
  }
  if (auto v = Compiler::attr(s.element, "from")) {
    TRY_ASSIGN(inst->from, s.pattern(*v));
  }
  if (auto v = Compiler::attr(s.element, "format")) {
    TRY(s.avt(*v, inst->format));
  }
  TRY(s.opt_avt("lang", inst->lang));
  TRY(s.opt_avt("letter-value", inst->letter_value));
  TRY(s.opt_avt("ordinal", inst->ordinal));
  TRY(s.opt_avt("grouping-separator", inst->grouping_separator));
  TRY(s.opt_avt("grouping-size", inst->grouping_size));
  inst->xpath1_compatible = s.info.backwards;
  return InstructionPtr(std::move(inst));
}

Built message(InstructionSite& s) {
  auto inst = std::make_unique<MessageInstr>();
  // The message is the select attribute's value followed by the content's: both may be given.
  TRY(s.opt_expr("select", inst->select));
  // Calls body directly, because select_or_body would refuse a message that has both a select
  // attribute and content.
  TRY_ASSIGN(inst->body, s.body());
  TRY(s.opt_avt("terminate", inst->terminate));
  TRY(s.opt_avt("error-code", inst->error_code));
  inst->namespaces = s.info.namespaces;
  return InstructionPtr(std::move(inst));
}

// The error tests of xsl:catch/@errors: "*", QNames, EQNames, "p:*", "*:local", "Q{uri}*".
Result<std::vector<CatchClause::Test>> catch_tests(const Node& c, const ElementInfo& ci, Compiler& compiler) {
  std::vector<CatchClause::Test> tests;
  auto errors = Compiler::attr(c, "errors");
  // An empty list is the result both for a missing attribute and for a "*" token, so the two mean
  // the same to whoever reads the clause.
  if (!errors) return tests;
  for (std::string_view token : whitespace_tokens(*errors)) {
    CatchClause::Test t;
    // One "*" makes the other tokens pointless, so any tests collected so far are dropped:
    // "err:XPTY0004 *" yields an empty list and not one test.
    if (token == "*") return std::vector<CatchClause::Test>();
    // For the partial wildcards just one half of the test is filled in, and the half left unset
    // stands for any value. "*:local" sets local alone, while "Q{uri}*" and "p:*" set ns alone.
    if (token.size() > 2 && token.substr(0, 2) == "*:") {
      t.local = std::string(token.substr(2));
    } else if (token.size() > 2 && token.substr(0, 2) == "Q{" && token.back() == '*') {
      size_t close = token.find('}');
      // The text between the braces is cut out: for "Q{u}*" the closing brace is at 3, so one
      // character is taken from position 2, giving "u".
      t.ns = std::string(token.substr(2, close - 2));
    } else if (token.size() > 2 && token.substr(token.size() - 2) == ":*") {
      // The prefix is resolved with the namespaces of the xsl:catch itself, so a declaration made
      // on that element counts.
      std::optional<std::string> uri = ci.namespaces->lookup(token.substr(0, token.size() - 2));
      if (!uri) return Compiler::error(c, "XTSE0280", "undeclared prefix in '" + std::string(token) + "'");
      t.ns = *uri;
    } else {
      TRY_ASSIGN(xml::NameId name, compiler.qname(token, ci, false));
      t.ns = std::string(xml::name_pool().ns_uri(name));
      t.local = std::string(xml::name_pool().local_name(name));
    }
    tests.push_back(std::move(t));
  }
  return tests;
}

Built try_(InstructionSite& s) {
  // An XSLT 3.0 instruction: a 2.0 stylesheet knows it no more than a 2.0 processor does.
  if (!s.info.forwards) return s.compiler.unknown_instruction(s);
  auto inst = std::make_unique<TryInstr>();
  // This can run over the whole element because has_content and sequence_constructor both pass
  // over xsl:catch children: an xsl:try with a select attribute and catches does not count as
  // having content. It also runs before any error variable is bound, so the tried body cannot see
  // those variables.
  TRY(s.select_or_body(inst->select, inst->body));
  xml::NamePool& pool = xml::name_pool();
  for (Node c = s.element.first_child(); c; c = c.next_sibling()) {
    if (!Compiler::is_xsl(c, "catch")) continue;
    ElementInfo ci = s.compiler.info_for(c, s.info);
    TRY(check_attributes_of_child(c, ci));
    CatchClause clause;
    TRY_ASSIGN(clause.tests, catch_tests(c, ci, s.compiler));
    // Remembers the bindings in force before this clause, so that its error variables can be
    // removed again once it is compiled.
    size_t mark = s.scope.locals.size();
    // Pairs the local name of an error variable with the CatchClause member that receives its
    // slot, so one loop can serve all of them.
    struct ErrVariable {
      const char* local;
      uint32_t CatchClause::*slot;
    };
    static constexpr ErrVariable kVariables[] = {
        {"code", &CatchClause::code_slot},        {"description", &CatchClause::description_slot},
        {"value", &CatchClause::value_slot},      {"module", &CatchClause::module_slot},
        {"line-number", &CatchClause::line_slot}, {"column-number", &CatchClause::column_slot},
    };
    for (const ErrVariable& v : kVariables) {
      // Each clause gets its own run of six slots, whether or not it uses the variables. If
      // next_slot is 4 at the first xsl:catch, code to column-number take 4 to 9, and the body's
      // own variables start at 10.
      clause.*v.slot = s.scope.next_slot++;
      s.scope.locals.emplace_back(pool.name(xml::kErrNs, v.local), clause.*v.slot);
    }
    // A site for the xsl:catch and not for the xsl:try, so that select and content are read from
    // the clause, use its static context and report errors at it.
    InstructionSite catch_site{s.compiler, c, ci, s.scope};
    TRY(catch_site.select_or_body(clause.select, clause.body));
    // The error variables go out of scope here, so later clauses and the siblings of xsl:try
    // cannot see them. The slots are not handed back, since next_slot keeps its value.
    s.scope.locals.resize(mark);
    inst->catches.push_back(std::move(clause));
  }
  if (inst->catches.empty()) return Compiler::error(s.element, "XTSE0010", "xsl:try needs an xsl:catch");
  return InstructionPtr(std::move(inst));
}

// The regex is an attribute value template and is therefore only compiled as a template here; the
// expression it yields is not known yet. At least one of the two substring children must be
// present, otherwise the result is XTSE1130.
Built analyze_string(InstructionSite& s) {
  TRY_ASSIGN(std::string_view select, s.need("select"));
  TRY_ASSIGN(std::string_view regex, s.need("regex"));
  TRY_ASSIGN(xpath::Expression x, s.expr(select));
  auto inst = std::make_unique<AnalyzeStringInstr>(std::move(x));
  TRY(s.avt(regex, inst->regex));
  TRY(s.opt_avt("flags", inst->flags));
  bool any = false;
  for (Node c = s.element.first_child(); c; c = c.next_sibling()) {
    if (!c.is(NodeKind::Element)) continue;
    ElementInfo ci = s.compiler.info_for(c, s.info);
    TRY(check_attributes_of_child(c, ci));
    if (Compiler::is_xsl(c, "matching-substring")) {
      TRY_ASSIGN(inst->matching, s.compiler.sequence_constructor(c, ci, s.scope));
      any = true;
    } else if (Compiler::is_xsl(c, "non-matching-substring")) {
      TRY_ASSIGN(inst->non_matching, s.compiler.sequence_constructor(c, ci, s.scope));
      any = true;
    } else if (!Compiler::is_xsl(c, "fallback")) {
      return Compiler::error(c, "XTSE0010", "unexpected element in xsl:analyze-string");
    }
  }
  if (!any) return Compiler::error(s.element, "XTSE1130", "xsl:analyze-string needs matching or non-matching substring");
  return InstructionPtr(std::move(inst));
}

// Content may sit next to the xsl:sort children because sequence_constructor skips them and
// has_content does not count them. For the same reason a select attribute together with xsl:sort
// children is not a conflict.
Built perform_sort(InstructionSite& s) {
  auto inst = std::make_unique<PerformSortInstr>();
  TRY(s.select_or_body(inst->select, inst->body));
  TRY_ASSIGN(inst->sorts, s.compiler.sort_keys(s.element, s.info, s.scope));
  if (inst->sorts.empty()) return Compiler::error(s.element, "XTSE0010", "xsl:perform-sort needs xsl:sort");
  return InstructionPtr(std::move(inst));
}

Built result_document(InstructionSite& s) {
  auto inst = std::make_unique<ResultDocumentInstr>();
  // Tells the compiler that the stylesheet contains xsl:result-document. It happens while
  // compiling, so it holds even if the instruction is never executed.
  s.compiler.note_result_document();
  TRY(s.opt_avt("href", inst->href));
  TRY_ASSIGN(inst->body, s.body());
  return InstructionPtr(std::move(inst));
}

// A null pointer is a success that stands for no instruction. sequence_constructor tests for it
// and adds nothing.
Built fallback(InstructionSite&) { return InstructionPtr(); }

Built param(InstructionSite& s) { return Compiler::error(s.element, "XTSE0010", "xsl:param is not allowed here"); }

using Table = std::unordered_map<xml::NameId, InstructionBuilder>;

// Adding an instruction means writing its builder and adding a row here. The order of the rows has
// no effect, as they end up in a hash table, but each local name must appear once, since a later
// row would replace an earlier one.
Table make_table() {
  static constexpr std::pair<std::string_view, InstructionBuilder> kBuilders[] = {
      {"analyze-string", analyze_string},
      {"apply-imports", apply_imports},
      {"apply-templates", apply_templates},
      {"attribute", attribute},
      {"call-template", call_template},
      {"choose", choose},
      {"comment", comment},
      {"copy", copy},
      {"copy-of", copy_of},
      {"document", document},
      {"element", element},
      {"fallback", fallback},
      {"for-each", for_each},
      {"for-each-group", for_each_group},
      {"if", if_},
      {"message", message},
      {"namespace", namespace_},
      {"next-match", next_match},
      {"number", number},
      {"param", param},
      {"perform-sort", perform_sort},
      {"processing-instruction", processing_instruction},
      {"result-document", result_document},
      {"sequence", sequence},
      {"text", text},
      {"try", try_},
      {"value-of", value_of},
      {"variable", variable},
  };
  Table table;
  for (const auto& [local, build] : kBuilders) table[xml::name_pool().name(xml::kXsltNs, local)] = build;
  return table;
}

}  // namespace

// Returns null for a name without a builder, which the caller turns into the handling of unknown
// instructions. The table is built on the first call, and C++ guarantees that this happens once
// even if several threads arrive together.
InstructionBuilder find_instruction_builder(xml::NameId name) {
  static const Table table = make_table();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace xslt
