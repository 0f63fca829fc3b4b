// Long runs of nodes given to template rules (a 10,000-line invoice's lines) are split
// into contiguous chunks that threads of their own apply, each with a transformer of its
// own, taking the next chunk as they finish one. A chunk's result is recorded, and the
// calling thread replays the chunks into the caller's destination in their order as they
// complete, so the result, the messages and the first error are those of applying the
// nodes one by one. What the threads share is read-only while they run (the compiled
// stylesheet, the source tree, the options, the nodes and the parameters passed) or
// guarded while a common::ConcurrentUse scope is open (the name pool, compiled regexes,
// element indexes).
//
// The few nodes among many of one name (an invoice's header beside its lines) are chunks
// of their own, taken first: they often carry the document-wide tests. And a sequence
// constructor that ends in such an apply-templates starts it before the instructions
// ahead of it (see SequenceConstructor::last_apply).

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/concurrent_use.h"
#include "xpath/name_index.h"
#include "xslt/large_stack_thread.h"
#include "xslt/output.h"
#include "xslt/recorded_output.h"
#include "xslt/transformer.h"

namespace xslt {

using common::Status;
using xpath::Item;
using xpath::Sequence;

namespace {

// More threads rarely pay: the replay of their results is serial, and every thread keeps
// caches and memory of its own.
constexpr uint32_t kDefaultMaxThreads = 4;
constexpr uint32_t kMostThreads = 64;
// Chunks per thread: small enough that the threads finish together and that replaying
// one chunk overlaps applying the later ones.
constexpr size_t kChunksPerThread = 16;
// How far the threads may get ahead of the replay: the recorded results waiting to be
// replayed are a second copy of the result, and the replay is slower than the threads
// together. Beyond these many chunks per thread, and only once the recordings waiting
// hold this much memory; below it the threads go on while the replay waits for a slow
// chunk or for the instructions that come before the split's.
constexpr size_t kChunksAheadPerThread = 2;
constexpr size_t kRecordedBytesAhead = size_t(64) << 20;
// Beyond this many nodes of other names among those of the most common one, the run is
// chunked by size alone.
constexpr size_t kMostEagerChunks = 64;

uint32_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<uint32_t>(std::max(1, CPU_COUNT(&set)));
}

uint64_t weight_of(const Item& item) {
  if (!item.is_node()) return 1;
  const xml::Node& node = item.node();
  return std::max<uint64_t>(node.subtree_end() - node.index(), 1);
}

// The name most of the run's nodes have (Boyer-Moore majority vote), 0 when none has most.
xml::NameId majority_name(const Sequence& nodes) {
  xml::NameId candidate = 0;
  size_t lead = 0;
  for (const Item& item : nodes) {
    const xml::NameId name = item.is_node() ? item.node().name() : 0;
    if (lead == 0) candidate = name;
    lead += name == candidate ? 1 : size_t(-1);
  }
  size_t count = 0;
  for (const Item& item : nodes) count += item.is_node() && item.node().name() == candidate;
  return count * 2 > nodes.size() ? candidate : 0;
}

}  // namespace

uint32_t Transformer::split_threads_for(const TransformOptions& options) {
  if (options.threads == 0) return std::min(usable_processors(), kDefaultMaxThreads);
  return std::min(options.threads, kMostThreads);
}

struct Transformer::SplitChunk {
  size_t begin = 0;
  size_t end = 0;
  bool eager = false;
  size_t bytes = 0;  // of the recording, once applied
  RecordedOutput recorded;
  Status status = Status::success();
  std::atomic<bool> done{false};
  Transformer::SplitWorker* made_by = nullptr;
};

struct Transformer::SplitRun {
  Sequence nodes;
  SplitPlan plan;
  const Mode* mode = nullptr;
  std::vector<ParamValue> params;
  // The caller's context as apply_to_item() reads it.
  uint32_t eval_depth = 0;
  const Template* current_template = nullptr;
  uint32_t current_rule_index = 0;
  const Mode* current_mode = nullptr;
  TunnelParams tunnel;
  std::vector<SplitChunk> chunks;
  std::atomic<size_t> next{0};
  std::atomic<size_t> replayed{0};        // chunks done with
  std::atomic<size_t> recorded_bytes{0};  // held by chunks applied and not yet replayed
  size_t ahead = 0;                       // chunks a thread may take beyond `replayed`
  std::atomic<bool> stop{false};          // the replay failed: no more chunks are wanted
};

struct Transformer::SplitWorker {
  SplitRun* run = nullptr;
  // Recordings this thread made and the replay is done with: their memory is used again
  // here, instead of being freed on the replaying thread, where the allocator would keep
  // it apart from this thread's.
  std::mutex spent_mutex;
  std::vector<RecordedOutput> spent;
  TransformOptions options;  // the parent's, with messages recorded in place
  std::unique_ptr<Transformer> tx;
  RecordedOutput* recording = nullptr;  // the chunk being applied, for its messages
};

// The threads of a run's splits, started at the first and kept until the run ends: each
// split's workers are handed to them, so that a run starts its threads, and the
// allocator sets up their memory, once and not once per split.
class Transformer::SplitCrew {
 public:
  ~SplitCrew() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quitting_ = true;
    }
    assigned_.notify_all();
    for (auto& t : threads_) t->join();
  }

  // Starts threads until there are `count` (fewer when no more can be had); how many.
  size_t grow_to(size_t count) {
    while (threads_.size() < count) {
      auto thread = std::make_unique<LargeStackThread>();
      Member* member = new Member{this, threads_.size()};
      if (!thread->start(member_main, member)) {
        delete member;
        break;
      }
      threads_.push_back(std::move(thread));
    }
    return threads_.size();
  }

  // Hands worker i to thread i (as many as there are threads) and returns at once.
  void assign(const std::vector<std::unique_ptr<SplitWorker>>& workers) {
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.clear();
    for (size_t i = 0; i < workers.size() && i < threads_.size(); ++i)
      workers_.push_back(workers[i].get());
    busy_ = workers_.size();
    ++generation_;
    assigned_.notify_all();
  }

  // Waits until every thread is done with the workers it was handed.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    workers_.clear();
  }

 private:
  struct Member {
    SplitCrew* crew;
    size_t index;
  };

  static void* member_main(void* arg) {
    std::unique_ptr<Member> member(static_cast<Member*>(arg));
    SplitCrew& crew = *member->crew;
    uint64_t seen = 0;
    while (true) {
      SplitWorker* worker = nullptr;
      {
        std::unique_lock<std::mutex> lock(crew.mutex_);
        crew.assigned_.wait(lock, [&] { return crew.quitting_ || crew.generation_ != seen; });
        if (crew.quitting_) return nullptr;
        seen = crew.generation_;
        if (member->index < crew.workers_.size()) worker = crew.workers_[member->index];
      }
      if (!worker) continue;
      run_split_worker(worker);
      std::lock_guard<std::mutex> lock(crew.mutex_);
      if (--crew.busy_ == 0) crew.finished_.notify_all();
    }
  }

  std::vector<std::unique_ptr<LargeStackThread>> threads_;
  std::mutex mutex_;
  std::condition_variable assigned_;
  std::condition_variable finished_;
  std::vector<SplitWorker*> workers_;
  size_t busy_ = 0;
  uint64_t generation_ = 0;
  bool quitting_ = false;
};

void Transformer::SplitCrewDeleter::operator()(SplitCrew* crew) const { delete crew; }

struct Transformer::SplitJob {
  // First, so that it closes last: after the threads are done with the run.
  common::ConcurrentUse concurrent;
  SplitRun run;
  std::vector<std::unique_ptr<SplitWorker>> workers;
  SplitCrew* crew = nullptr;
  size_t started = 0;
  // Threads still at work see the stop between two nodes; those waiting for the replay
  // to catch up are woken.
  void stop_and_wait() {
    run.stop = true;
    run.replayed.store(run.chunks.size(), std::memory_order_release);
    run.replayed.notify_all();
    if (crew && started > 0) crew->wait();
    started = 0;
  }
  ~SplitJob() { stop_and_wait(); }
};

void Transformer::SplitJobDeleter::operator()(SplitJob* job) const { delete job; }

Transformer::Transformer(const Transformer& parent, const TransformOptions& options)
    : sheet_(parent.sheet_), limits_(parent.limits_) {
  source = parent.source;
  depth = parent.depth;
  options_ = &options;
  input_ = parent.input_;
  implicit_timezone_minutes = parent.implicit_timezone_minutes;
  current_date_time = parent.current_date_time;
  globals_ = parent.globals_;  // shared: a global holds the same nodes on every thread
  keys_ = parent.keys_;
  keys_being_built_ = parent.keys_being_built_;
  documents_ = parent.documents_;  // shared: doc() gives the same nodes on every thread
  dispatch_ = parent.dispatch_;
  element_indexes = parent.element_indexes;  // shared: made once, read by every thread
}

std::optional<Transformer::SplitPlan> Transformer::plan_split(const Sequence& nodes) const {
  uint64_t total = 0;
  uint64_t largest = 0;
  for (const Item& item : nodes) {
    uint64_t w = weight_of(item);
    total += w;
    largest = std::max(largest, w);
  }
  // One subtree that outweighs the rest is better split below, among its own children.
  if (total < split_min_nodes_ || largest * 2 > total) return std::nullopt;
  // The few nodes among the many of one name (an invoice's header beside its lines) often
  // carry the document-wide tests: each is a chunk of its own, taken first, so that it
  // runs beside the others and not after them.
  const xml::NameId bulk = majority_name(nodes);
  size_t odd = 0;
  for (const Item& item : nodes) odd += !item.is_node() || item.node().name() != bulk;
  const bool separate_odd = bulk != 0 && odd <= kMostEagerChunks;
  auto is_odd = [&](const Item& item) {
    return separate_odd && (!item.is_node() || item.node().name() != bulk);
  };

  const uint64_t chunks =
      std::min<uint64_t>(uint64_t{max_threads_} * kChunksPerThread, nodes.size());
  const uint64_t target = std::max<uint64_t>(total / chunks, 1);
  SplitPlan plan;
  uint64_t sum = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const bool odd_item = is_odd(nodes[i]);
    if (i == 0 || odd_item || is_odd(nodes[i - 1]) || sum >= target) {
      plan.bounds.push_back(i);
      plan.eager.push_back(odd_item);
      sum = 0;
    }
    sum += weight_of(nodes[i]);
  }
  plan.bounds.push_back(nodes.size());
  if (plan.bounds.size() < 3) return std::nullopt;
  const size_t count = plan.bounds.size() - 1;
  for (uint32_t c = 0; c < count; ++c) {
    if (plan.eager[c]) plan.order.push_back(c);
  }
  for (uint32_t c = 0; c < count; ++c) {
    if (!plan.eager[c]) plan.order.push_back(c);
  }
  return plan;
}

void* Transformer::run_split_worker(void* arg) {
  SplitWorker& worker = *static_cast<SplitWorker*>(arg);
  SplitRun& run = *worker.run;
  Transformer& tx = *worker.tx;
  std::vector<Sequence> frame;
  ExecContext ctx(tx, &frame);
  ctx.eval.depth = run.eval_depth;
  ctx.current_template = run.current_template;
  ctx.current_rule_index = run.current_rule_index;
  ctx.current_mode = run.current_mode;
  ctx.tunnel = run.tunnel;
  const uint64_t size = run.nodes.size();
  size_t nodes_done = 0;
  size_t events_made = 0;
  while (!run.stop.load(std::memory_order_relaxed)) {
    const size_t taken = run.next.fetch_add(1);
    if (taken >= run.chunks.size()) break;
    const size_t c = run.plan.order[taken];
    for (size_t done = run.replayed.load(std::memory_order_acquire);
         !run.chunks[c].eager && c >= done + run.ahead &&
         run.recorded_bytes.load() > kRecordedBytesAhead;
         done = run.replayed.load(std::memory_order_acquire)) {
      run.replayed.wait(done, std::memory_order_acquire);
    }
    SplitChunk& chunk = run.chunks[c];
    {
      std::lock_guard<std::mutex> lock(worker.spent_mutex);
      if (!worker.spent.empty()) {
        chunk.recorded = std::move(worker.spent.back());
        worker.spent.pop_back();
      }
    }
    chunk.recorded.clear();
    chunk.made_by = &worker;
    worker.recording = &chunk.recorded;
    // Chunks of one run make about as many events per node.
    chunk.recorded.reserve(nodes_done == 0 ? 0
                                           : events_made * (chunk.end - chunk.begin) / nodes_done);
    for (size_t i = chunk.begin; i < chunk.end && chunk.status.ok(); ++i) {
      if (run.stop.load(std::memory_order_relaxed)) break;
      chunk.status =
          tx.apply_to_item(ctx, run.nodes[i], i + 1, size, run.mode, run.params, chunk.recorded);
    }
    nodes_done += chunk.end - chunk.begin;
    events_made += chunk.recorded.size();
    chunk.bytes = chunk.recorded.bytes();
    run.recorded_bytes.fetch_add(chunk.bytes);
    chunk.done.store(true, std::memory_order_release);
    chunk.done.notify_one();
  }
  return nullptr;
}

Transformer::SplitJobPtr Transformer::start_split(ExecContext& caller, Sequence nodes,
                                                  SplitPlan plan, const Mode* mode,
                                                  std::vector<ParamValue> params) {
  // The run's instant is fixed before the threads start, so that all of them read it.
  date_time_of_run();
  if (!element_indexes) element_indexes = std::make_shared<xpath::ElementNameIndexCache>();
  SplitJobPtr job(new SplitJob);
  SplitRun& run = job->run;
  run.nodes = std::move(nodes);
  run.plan = std::move(plan);
  run.mode = mode;
  run.params = std::move(params);
  run.eval_depth = caller.eval.depth;
  run.current_template = caller.current_template;
  run.current_rule_index = caller.current_rule_index;
  run.current_mode = caller.current_mode;
  run.tunnel = caller.tunnel;
  run.chunks = std::vector<SplitChunk>(run.plan.bounds.size() - 1);
  for (size_t c = 0; c < run.chunks.size(); ++c) {
    run.chunks[c].begin = run.plan.bounds[c];
    run.chunks[c].end = run.plan.bounds[c + 1];
    run.chunks[c].eager = run.plan.eager[c];
  }
  const size_t thread_count = std::min<size_t>(max_threads_, run.chunks.size());
  run.ahead = thread_count * kChunksAheadPerThread;
  for (size_t t = 0; t < thread_count; ++t) {
    auto worker = std::make_unique<SplitWorker>();
    SplitWorker* w = worker.get();
    w->run = &run;
    w->options = *options_;
    if (options_->on_message) {
      w->options.on_message = [w](const xml::DocumentPtr& content) {
        (void)w->recording->message(content);
      };
    }
    w->tx = std::unique_ptr<Transformer>(new Transformer(*this, w->options));
    job->workers.push_back(std::move(worker));
  }
  if (!crew_) crew_.reset(new SplitCrew);
  job->crew = crew_.get();
  job->started = std::min(crew_->grow_to(thread_count), job->workers.size());
  job->workers.resize(job->started);  // workers no thread takes are not needed
  if (job->started > 0) crew_->assign(job->workers);
  splitting_ = true;
  return job;
}

Transformer::SplitJobPtr Transformer::try_start_split(ExecContext& caller, Sequence nodes,
                                                      const Mode* mode,
                                                      std::vector<ParamValue> params) {
  if (!may_split() || nodes.size() < 2) return nullptr;
  std::optional<SplitPlan> plan = plan_split(nodes);
  if (!plan) return nullptr;
  return start_split(caller, std::move(nodes), std::move(*plan), mode, std::move(params));
}

Status Transformer::finish_split(ExecContext& caller, SplitJobPtr job, Output& out) {
  SplitRun& run = job->run;
  Status status = Status::success();
  if (job->started == 0) {
    // No thread to be had: the nodes are applied here, one by one.
    const uint64_t size = run.nodes.size();
    for (size_t i = 0; i < size && status.ok(); ++i)
      status = apply_to_item(caller, run.nodes[i], i + 1, size, run.mode, run.params, out);
  } else {
    for (SplitChunk& chunk : run.chunks) {
      chunk.done.wait(false, std::memory_order_acquire);
      status = chunk.recorded.replay(out, options_->on_message);
      if (status.ok()) status = chunk.status;
      {
        std::lock_guard<std::mutex> lock(chunk.made_by->spent_mutex);
        chunk.made_by->spent.push_back(std::move(chunk.recorded));
      }
      run.recorded_bytes.fetch_sub(chunk.bytes);
      if (!status.ok()) break;
      run.replayed.fetch_add(1, std::memory_order_release);
      run.replayed.notify_all();
    }
  }
  drop_split(std::move(job));
  return status;
}

void Transformer::drop_split(SplitJobPtr job) {
  job->stop_and_wait();
  splitting_ = false;
  // Items of the workers' temporary trees may now be in this run's sequences.
  for (auto& w : job->workers) retain_all_of(*w->tx);
}

}  // namespace xslt
