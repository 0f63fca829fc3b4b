// xsl:analyze-string: splits a string into matching and non-matching substrings of a
// regular expression and runs the matching branch for each.
#include "xpath/regex.h"
#include "xpath/values.h"
#include "xslt/instructions.h"

namespace xslt {

using common::Status;

// The select, regex and flags are evaluated and checked before this method changes ctx, so the
// early returns need no cleanup. An empty select leaves input empty, which gives no segments, and
// then neither branch runs.
Status AnalyzeStringInstr::execute(ExecContext& ctx, Output& out) const {
  // The input is an xs:string?: untyped and URI values convert, other types do not.
  TRY_ASSIGN(xpath::Sequence selected, ctx.evaluate(select));
  std::string input;
  if (selected.size() > 1) {
    return common::make_error("XPTY0004", "xsl:analyze-string select gives more than one item");
  }
  if (selected.size() == 1) {
    xpath::AtomicValue v = xpath::atomize(selected[0]);
    xpath::AtomicType t = v.type();
    if (!xpath::is_string_type(t) && t != xpath::AtomicType::UntypedAtomic &&
        t != xpath::AtomicType::AnyURI) {
      return common::make_error("XPTY0004", "xsl:analyze-string select is not a string");
    }
    input = v.str();
  }
  TRY_ASSIGN(std::string pattern, regex.evaluate(ctx));
  std::string flag_text;
  if (flags) {
    TRY_ASSIGN(flag_text, flags->evaluate(ctx));
  }
  common::Result<std::shared_ptr<const xpath::Regex>> compiled = xpath::Regex::get(pattern, flag_text);
  if (!compiled) {
    common::Error e = std::move(compiled).error();
    // These two codes are renamed to the ones this instruction reports; any other error passes
    // through with its own code.
    if (e.code == "FORX0002") e.code = "XTDE1140";
    if (e.code == "FORX0001") e.code = "XTDE1145";
    return e;
  }
  const xpath::Regex& re = **compiled;
  if (re.matches_empty_string()) {
    return common::make_error("XTDE1150", "the regex of xsl:analyze-string matches the empty string");
  }
  TRY_ASSIGN(std::vector<xpath::RegexMatch> matches, re.find_all(input));

  struct Segment {
    size_t begin, end;
    const xpath::RegexMatch* match;  // null: non-matching
  };
  // Segments cover the input in order without gaps. For "a1b" and a regex matching one digit, the
  // match spans 1 to 2, giving {0,1,null}, {1,2,match} and {2,3,null}. All are collected before
  // any branch runs because the focus needs their total number. The match pointers refer into
  // matches, which must stay unchanged while segments is in use.
  std::vector<Segment> segments;
  size_t at = 0;
  for (const xpath::RegexMatch& m : matches) {
    size_t b = static_cast<size_t>(m.groups[0].begin), e = static_cast<size_t>(m.groups[0].end);
    if (b > at) segments.push_back({at, b, nullptr});
    segments.push_back({b, e, &m});
    at = e;
  }
  if (at < input.size()) segments.push_back({at, input.size(), nullptr});

  // The three context fields changed below are saved here. A failing branch ends the loop through
  // status instead of returning, so the restore after the loop is reached in that case too.
  xpath::Focus saved_focus = ctx.eval.focus;
  const Template* saved_template = ctx.current_template;
  const RegexMatchState* saved_regex = ctx.regex;
  ctx.current_template = nullptr;
  Status status;
  RegexMatchState state;
  RegexMatchState no_match;
  for (size_t k = 0; k < segments.size() && status.ok(); ++k) {
    const Segment& s = segments[k];
    ctx.set_focus(xpath::Item(xpath::AtomicValue::make_string(input.substr(s.begin, s.end - s.begin))), k + 1,
                  segments.size());
    if (s.match) {
      state.groups.clear();
      for (const xpath::RegexMatch::Span& g : s.match->groups) {
        // A negative begin marks a group that took no part in the match. It still gets an empty
        // string, so later groups keep their numbers.
        state.groups.push_back(g.begin < 0 ? std::string()
                                           : input.substr(static_cast<size_t>(g.begin),
                                                          static_cast<size_t>(g.end - g.begin)));
      }
      ctx.regex = &state;
      status = matching.execute(ctx, out);
    } else {
      // Points at a state with no groups, so that a non-matching branch does not see the groups of
      // the previous match or of an enclosing instruction.
      ctx.regex = &no_match;
      status = non_matching.execute(ctx, out);
    }
  }
  ctx.eval.focus = saved_focus;
  ctx.current_template = saved_template;
  // ctx.regex may point at a local of this call, so it has to be reset before returning.
  ctx.regex = saved_regex;
  return status;
}

}  // namespace xslt
