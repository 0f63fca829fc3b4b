// Static and dynamic contexts. The host (an XSLT stylesheet, the test driver) fills the
// static context before compiling expressions and supplies the dynamic context when
// evaluating them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "xml/document.h"
#include "xpath/item.h"

namespace xpath {

class FunctionLibrary;
class ElementNameIndexCache;
class PatternMatchCache;
class PrefixCache;

// Where a variable reference's value lives at run time.
struct VariableRef {
  enum class Kind : uint8_t { Local, Global } kind = Kind::Local;
  uint32_t index = 0;  // Local: slot in the current frame; Global: host's index
};

// The interned namespace of a non-empty prefix, for a host that can answer faster than
// resolve_prefix (which builds a string per answer); must agree with it.
class NamespaceIds {
 public:
  virtual ~NamespaceIds() = default;
  virtual std::optional<xml::StrId> namespace_id(std::string_view prefix) const = 0;
};

struct StaticContext {
  // Namespace prefixes; nullopt = undeclared (XPST0081). "xml" is always bound. Without
  // a resolver, xs, fn, xsi and err are bound as usual. Compiled expressions keep a copy
  // and call it at run time too (casts to xs:QName, the functions' static context), so
  // it must not capture anything that dies before them.
  std::function<std::optional<std::string>(std::string_view prefix)> resolve_prefix;
  // Read by the parser, and only while it runs, before resolve_prefix; may be null.
  const NamespaceIds* namespace_ids = nullptr;
  std::string default_element_namespace;
  std::string base_uri;
  bool xpath1_compatible = false;  // XSLT 1.0 stylesheets
  // Host functions, looked up before the standard library (XSLT's own and
  // xsl:function); may be null.
  const FunctionLibrary* host_functions = nullptr;
  // Host variables in scope (XSLT variables and parameters, external variables):
  // returns nullopt when the name is not bound (XPST0008).
  std::function<std::optional<VariableRef>(xml::NameId name)> resolve_variable;
  // The next free slot of the frame the expression will run in. The compiler takes
  // slots for its own range variables (for, some, every) from here and raises it, so the
  // host knows the frame size it must provide. Null: the compiler uses slots from 0.
  uint32_t* next_free_slot = nullptr;
};

// The clock's instant as an xs:dateTime in the given timezone.
AtomicValue clock_date_time(int timezone_minutes);

// Per-run state supplied by the host. A host with state of its own (the XSLT
// transformer) derives from it; its host functions reach that state through the
// EvalContext's dynamic context.
class DynamicContext {
 public:
  virtual ~DynamicContext() = default;
  // Value of a global variable (XSLT evaluates globals lazily here).
  virtual common::Result<Sequence> global_variable(uint32_t index);
  // The value of a global variable that is already computed and stays put for the run,
  // read without a copy ("$codes = ...", "$lines[$i]"); null: ask global_variable().
  virtual const Sequence* computed_global_variable(uint32_t index) { return nullptr; }
  // fn:doc / XSLT document(): an absolute URI. Default: FODC0002.
  virtual common::Result<xml::DocumentPtr> load_document(const std::string& absolute_uri);
  // fn:collection: an absolute URI, or "" for the default collection. Default: FODC0002.
  virtual common::Result<Sequence> collection(const std::string& absolute_uri) {
    return common::make_error("FODC0002", "no collection " + absolute_uri);
  }
  // Keeps a tree built during evaluation alive until the run ends.
  void retain(xml::DocumentPtr doc) { retained_.push_back(std::move(doc)); }
  // Takes over the trees another context keeps (whose items this run now holds).
  void retain_all_of(DynamicContext& other) {
    for (xml::DocumentPtr& doc : other.retained_) retained_.push_back(std::move(doc));
    other.retained_.clear();
  }

  int implicit_timezone_minutes = 0;
  // A bound on the work of a run, for hosts that evaluate untrusted expressions: every
  // expression evaluated and every integer a range builds counts one; 0 is unbounded.
  // Past it the evaluation fails with XPDY0130. Nested loops make short expressions
  // run for hours, which no depth or size limit catches.
  uint64_t work_limit = 0;
  uint64_t work_done = 0;
  std::optional<AtomicValue> current_date_time;  // fixed for the run; set on first use
  const AtomicValue& date_time_of_run();
  // Element indexes of the documents this run queries (the evaluator's; made on first use).
  std::shared_ptr<ElementNameIndexCache> element_indexes;
  // Node sets of the patterns matched during this run that need one (made on first use).
  std::shared_ptr<PatternMatchCache> pattern_matches;
  // Nodes of the path prefixes that depend only on their start node (made on first use).
  std::shared_ptr<PrefixCache> prefixes;

 private:
  std::vector<xml::DocumentPtr> retained_;
};

// The focus: context item, position and size.
struct Focus {
  std::optional<Item> item;  // absent: XPDY0002 on use
  uint64_t position = 0;     // 1-based
  uint64_t size = 0;
};

// Everything an evaluation reads: passed by reference down the evaluator.
struct EvalContext {
  DynamicContext* dynamic = nullptr;
  Focus focus;
  std::vector<Sequence>* frame = nullptr;  // local variable slots
  const Item* current = nullptr;           // XSLT current(): item at the outermost expression
  uint32_t depth = 0;                      // recursion guard
};

}  // namespace xpath
