/*
 * Hands out compiled stylesheets and runs a transformation on a thread with a large stack, or on
 * the calling thread when no thread starts. Both transform overloads end in the one taking
 * TransformOptions, which passes a TransformJob to run_job and moves the outcome back out of it.
 */
#include "xslt/stylesheet.h"

#include "xslt/compiler.h"
#include "xslt/large_stack_thread.h"
#include "xslt/transformer.h"

namespace xslt {

common::Result<Stylesheet> Stylesheet::compile(const xml::DocumentPtr& stylesheet_document) {
  TRY_ASSIGN(std::shared_ptr<CompiledStylesheet> compiled, compile_stylesheet(stylesheet_document));
  Stylesheet s;
  s.impl_ = std::move(compiled);
  return s;
}

namespace {

// Borrows everything but the result, so the transform call that owns the job must not return
// before run_job has.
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
  LargeStackThread thread;
  if (thread.start(run_job, &job)) {
    thread.join();
  } else {
    run_job(&job);  // no thread to be had: run here with the ordinary stack
  }
  // Filled on either path, also when the transformation failed: the error then travels inside the
  // Result.
  return std::move(*job.result);
}

}  // namespace xslt
