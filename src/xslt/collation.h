// Collations for xsl:sort: the codepoint collation, or an ICU collator chosen by the
// lang and case-order attributes or by a UCA collation URI (?lang=..;strength=..).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace xslt {

class Collation {
 public:
  // collation_uri empty: chosen by lang (empty lang: codepoints). XTDE1035 for an
  // unknown collation URI.
  static common::Result<std::shared_ptr<const Collation>> make(std::string_view collation_uri,
                                                               std::string_view lang,
                                                               std::string_view case_order);
  ~Collation();
  // <0, 0, >0 for two UTF-8 strings.
  int compare(std::string_view a, std::string_view b) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xslt
