#include "xslt/stylesheet.h"

#include <pthread.h>

#include "xslt/compiler.h"
#include "xslt/transformer.h"

namespace xslt {

common::Result<Stylesheet> Stylesheet::compile(const xml::DocumentPtr& stylesheet_document) {
  TRY_ASSIGN(std::shared_ptr<CompiledStylesheet> compiled, compile_stylesheet(stylesheet_document));
  Stylesheet s;
  s.impl_ = std::move(compiled);
  return s;
}

namespace {

// Deeply recursive stylesheets nest many native frames per template call: the
// transformation runs on a thread whose stack is large enough for the template depth
// limit, so the limit (not the stack) ends runaway recursion.
constexpr size_t kTransformStackBytes = size_t(1) << 30;

struct TransformJob {
  const CompiledStylesheet* sheet;
  const xml::DocumentPtr* source;
  const TransformOptions* options;
  std::optional<common::Result<xml::DocumentPtr>> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<TransformJob*>(arg);
  Transformer transformer(*job->sheet, job->options->limits);
  job->result.emplace(transformer.run(*job->source, *job->options));
  return nullptr;
}

}  // namespace

common::Result<xml::DocumentPtr> Stylesheet::transform(const xml::DocumentPtr& source,
                                                       const TransformLimits& limits) const {
  if (!source) return common::make_error("XTDE0040", "no source document");
  TransformOptions options;
  options.limits = limits;
  return transform(source, options);
}

common::Result<xml::DocumentPtr> Stylesheet::transform(const xml::DocumentPtr& source,
                                                       const TransformOptions& options) const {
  if (!impl_) return common::make_error("XTDE0040", "no compiled stylesheet");
  TransformJob job{impl_.get(), &source, &options, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kTransformStackBytes) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    run_job(&job);  // no thread to be had: run here with the ordinary stack
  }
  return std::move(*job.result);
}

}  // namespace xslt
