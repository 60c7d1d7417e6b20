// Table replacements in the background: each temporary file is built and
// flushed on a thread of the batch's own (one that is idle, else a new one),
// and the thread that flushes the next one due puts it in place, and those
// after it that are ready, in the order they were asked for. The directories
// are flushed once, when the batch settles.
#include "table_writes.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "host/os/os.h"
#include "paths.h"
#include "replace_file.h"
#include "sqlite_db.h"
#include "table_memo.h"

namespace host::writes {

namespace fs = std::filesystem;

namespace {

constexpr bool k_link_old = true;
// From this size an old table's second name is removed on a thread of its
// own, which the batch's end does not wait for; a smaller one's on a thread
// of the batch's.
constexpr std::int64_t k_link_old_from = 1 << 20;
// Statements of a build between two starts of the disk's writing.
constexpr std::size_t k_writeback_batches = 256;

Error cannot_write(const fs::path& final, const std::string& why) {
    return Error{"Cannot write the table " + final.string(), why};
}

// Opens and flushes the finished temporary file; the descriptor stays open
// for the memo.
Status flush_temp(const fs::path& temp, const fs::path& final, os::Fd& fd) {
    auto opened = os::open_for_reading(temp);
    if (!opened) return cannot_write(final, opened.error().why);
    fd = std::move(*opened);
    if (Status s = os::sync(fd); !s) return cannot_write(final, s.error().why);
    return {};
}

// The run is complete only once the names renamed into the directory are on
// the disk: a directory the disk fails to store fails the batch.
Status flush_dir(const fs::path& dir) { return os::sync_dir(dir); }

// Flushes each directory; the first failure.
Status flush_dirs(const std::set<fs::path>& dirs) {
    Status first;
    for (const auto& d : dirs)
        if (Status s = flush_dir(d); !s && first) first = s;
    return first;
}

// Renames the flushed temporary file over the table. A journal left by a
// crash during an in-place change belongs to the old file: SQLite rolls it
// back there before the new file takes the name.
Status put_in_place(const fs::path& temp, const fs::path& final) {
    std::error_code ec;
    if (fs::exists(final.string() + "-journal", ec)) {
        // Not through a link in its place: that is replaced, not changed.
        auto old = sql::Db::open(final, sql::Db::Mode::Change);
        if (old) (void)old->exec("SELECT count(*) FROM sqlite_schema");
    }
    memo::forget(final);
    return os::rename_over(temp, final);
}

// Binds a memo record's values to parameters first.. of an INSERT; texts in
// place (the memo outlives the statement).
Status bind_values(sql::Stmt& st, const MemoValue* v, std::size_t n, int first) {
    sqlite3_stmt* h = st.handle();
    int rc = SQLITE_OK;
    for (std::size_t f = 0; f < n; ++f) {
        const int p = first + static_cast<int>(f);
        switch (v[f].kind) {
            case MemoValue::Null:
                rc |= sqlite3_bind_null(h, p);
                break;
            case MemoValue::Int:
                rc |= sqlite3_bind_int64(h, p, v[f].i);
                break;
            case MemoValue::Real:
                rc |= sqlite3_bind_double(h, p, v[f].d);
                break;
            case MemoValue::Text:
                rc |= sqlite3_bind_text64(h, p, v[f].p ? v[f].p : "", v[f].n, SQLITE_STATIC,
                                          SQLITE_UTF8);
                break;
        }
    }
    return st.bound(rc);
}

// Builds the table file in a temporary file beside `final`; returns its path.
Result<fs::path> build(const fs::path& final, const MemoTable& t) {
    auto b = TableBuilder::create(final, t.layout, t.key);
    if (!b) return b.error();
    const std::size_t w = t.layout.size();
    auto ins = BatchInsert::prepare(b->db(), sql::quote_ident(b->sql_name()), static_cast<int>(w));
    if (!ins) return cannot_write(final, ins.error().why);
    // Built in key order, the table only changes its last pages: with a small
    // page cache the others go to the file as the build goes, and the disk
    // is set writing them at once, so that the flush at the end has little
    // left to wait for.
    (void)b->db().exec("PRAGMA cache_size=-1024");
    auto early = os::open_for_reading(b->temp_file(), true);
    std::size_t since = 0;
    // The texts bound in place must stay put until the statement runs: a
    // record's values are copied here, and its texts into `texts` (a cursor
    // keeps a text in place for a record or two only).
    std::vector<MemoValue> pending;
    pending.reserve(BatchInsert::k_batch * w);
    std::string texts;
    std::vector<std::size_t> text_at;  // where each pending value's text is in `texts`
    Status s;
    auto run_batch = [&]() {
        for (std::size_t k = 0; k < pending.size(); ++k)
            if (pending[k].kind == MemoValue::Text) pending[k].p = texts.data() + text_at[k];
        s = ins->insert(pending.size() / w, [&](sql::Stmt& st, std::size_t r, int first) {
            return bind_values(st, pending.data() + r * w, w, first);
        });
        pending.clear();
        text_at.clear();
        texts.clear();
        if (++since == k_writeback_batches && early) {
            since = 0;
            os::start_writing_back(*early);
        }
    };
    t.for_each([&](const MemoValue* v) {
        if (!s) return;
        for (std::size_t f = 0; f < w; ++f) {
            pending.push_back(v[f]);
            text_at.push_back(texts.size());
            if (v[f].kind == MemoValue::Text) texts.append(v[f].p, v[f].n);
        }
        if (pending.size() == BatchInsert::k_batch * w) run_batch();
    });
    if (s && !pending.empty()) run_batch();
    if (!s) return cannot_write(final, s.error().why);
    return b->finish();
}

// The batch's threads. A task runs on a thread that waits for work, or on a
// new one when every thread is busy (the flushes of a run wait on the disk
// together); the threads stay until the batch finishes, so that a run of
// small tables reuses a few of them instead of starting one per table.
class Workers {
  public:
    template <class F>
    auto run(F f) -> std::future<decltype(f())> {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto done = task->get_future();
        std::lock_guard g(m_);
        tasks_.emplace_back([task] { (*task)(); });
        if (tasks_.size() > waiting_) threads_.emplace_back([this] { loop(); });
        cv_.notify_one();
        return done;
    }

    // Queues `f` for a thread that is idle or becomes so, starting none: for
    // small work that may wait. join() runs it at the latest.
    void later(std::function<void()> f) {
        std::lock_guard g(m_);
        later_.push_back(std::move(f));
        cv_.notify_one();
    }

    // Runs on the calling thread the tasks no thread has taken yet: one that
    // waits for them all anyway does them sooner than a thread woken for them.
    void help() {
        std::unique_lock lk(m_);
        while (run_next(lk)) {
        }
    }

    // Has the threads end once what is queued is done, without waiting.
    void stop() {
        std::lock_guard g(m_);
        stopping_ = true;
        cv_.notify_all();
    }

    // Runs what is queued, then ends the threads.
    void join() {
        std::vector<std::thread> ts;
        {
            std::lock_guard g(m_);
            stopping_ = true;
            cv_.notify_all();
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
        std::unique_lock lk(m_);
        stopping_ = false;
        while (run_next(lk)) {
        }
    }

  private:
    // Runs the task at the head of the queue, if there is one, else the
    // first of those that may wait, without the lock held by `lk`.
    bool run_next(std::unique_lock<std::mutex>& lk) {
        auto& from = tasks_.empty() ? later_ : tasks_;
        if (from.empty()) return false;
        std::function<void()> t = std::move(from.front());
        from.pop_front();
        lk.unlock();
        t();
        t = nullptr;  // what it holds goes before the lock is taken again
        lk.lock();
        return true;
    }

    void loop() {
        std::unique_lock lk(m_);
        for (;;) {
            if (run_next(lk)) continue;
            if (stopping_) return;
            ++waiting_;
            cv_.wait(lk, [&] { return stopping_ || !tasks_.empty() || !later_.empty(); });
            --waiting_;
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> later_;  // see later()
    std::size_t waiting_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

struct Job {
    fs::path temp;  // set by the job's thread for a write()
    fs::path final;
    std::shared_ptr<const MemoTable> table;
    bool ready = false;  // built and flushed (or failed): under State::m
    Status flushed;
    os::Fd fd;
};

struct State {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool renaming = false;                   // a thread puts the head of the queue in place
    std::deque<std::shared_ptr<Job>> queue;  // asked for, not yet renamed (or dropped)
    Status first_error;
    std::set<fs::path> dirs;  // renamed into, not yet flushed
    // Removing the second names of old tables. Nothing waits for them but
    // the end of the process (the futures' destructors): the names are
    // hidden, and freeing a large table's blocks takes tens of milliseconds.
    std::vector<std::future<void>> cleanups;
    Workers workers;
    // before_first_change(): run under its own lock, so that a second
    // replacement asked for meanwhile waits until it has run.
    std::mutex first_m;
    std::function<Status()> first;

    // On the thread that has just flushed `j`: marks it ready, then puts in
    // place, in the order they were asked for, every job at the head of the
    // queue that is ready. One thread does that at a time; a job that becomes
    // ready meanwhile is taken by it, so no thread waits only to rename.
    void finished(Job& j, Status flushed) {
        std::unique_lock lk(m);
        j.ready = true;
        j.flushed = std::move(flushed);
        if (renaming) return;
        renaming = true;
        while (!queue.empty() && queue.front()->ready) {
            std::shared_ptr<Job> head = queue.front();
            const bool failed_before = !first_error.is_ok();
            lk.unlock();
            Status s = put_job_in_place(*head, failed_before);
            lk.lock();
            if (s)
                dirs.insert(head->final.parent_path());
            else if (first_error.is_ok())
                first_error = s;
            queue.pop_front();
            cv.notify_all();
        }
        renaming = false;
    }

    Status put_job_in_place(Job& j, bool failed_before) {
        // One that fails leaves its table as it was, and so do the later
        // ones of the batch: they may be made from the table that failed
        // (an answer from a listing), and must not stand beside its old one.
        Status s = j.flushed;
        if (s && failed_before)
            s = Error{"Cannot put " + j.final.string() + " in place",
                      "an earlier table of the run could not be replaced"};
        // Renaming over a table frees its blocks there and then (with
        // discard, a tenth of a millisecond for a small one and tens for a
        // large one); with a second name kept on the old table the rename is
        // quick, and the old table's blocks are freed on another thread.
        fs::path old;
        std::optional<os::FileStatus> was;
        if (s && k_link_old) was = os::file_status(j.final, false);
        if (was && was->regular) {
            old = temp_path_beside(j.final);
            if (!os::add_name(j.final, old)) old.clear();
        }
        if (s) s = put_in_place(j.temp, j.final);
        if (!old.empty() && was->size >= k_link_old_from) {
            // On a thread of its own, not the batch's: the batch's end
            // does not wait for it.
            auto removed = std::async(std::launch::async, [old] { os::remove_name(old); });
            std::lock_guard g(m);
            cleanups.push_back(std::move(removed));
        } else if (!old.empty()) {
            // On a thread of the batch's that is idle: the next rename
            // need not wait for it.
            workers.later([old] { os::remove_name(old); });
        }
        if (s) {
            memo::remember(j.final, std::move(j.fd), j.table);
        } else {
            j.fd.reset();
            std::error_code ec;
            if (!j.temp.empty()) fs::remove(j.temp, ec);
        }
        return s;
    }
};

State& state() {
    static State s;
    return s;
}

// Queues the job, then has `flush` run for it on a thread of the batch's.
void enqueue(const std::shared_ptr<Job>& j, std::function<Status(Job&)> flush) {
    auto& st = state();
    {
        std::lock_guard g(st.m);
        st.queue.push_back(j);
    }
    // The queue keeps the job until it is put in place or dropped.
    Job* job = j.get();
    (void)st.workers.run([job, flush = std::move(flush)] {
        Status s = flush(*job);
        state().finished(*job, std::move(s));
        return 0;
    });
}

Status drain(std::set<fs::path>& dirs);

// Runs the batch's before_first_change() task until it has succeeded once:
// while it fails, no table of the batch changes.
Status first_change() {
    auto& st = state();
    std::lock_guard g(st.first_m);
    if (!st.first) return {};
    Status s = st.first();
    if (s) st.first = nullptr;
    return s;
}

}  // namespace

Batch::Batch() {
    auto& st = state();
    std::lock_guard g(st.m);
    if (st.open) return;  // an outer batch is open: this one adds nothing
    st.open = true;
    st.first_error = Status();
    open_ = true;
}

Batch::~Batch() { (void)finish(); }

Status Batch::finish() {
    if (!open_) return settle();
    open_ = false;
    auto& st = state();
    std::set<fs::path> dirs;
    Status s = drain(dirs);
    {
        std::lock_guard g(st.m);
        st.open = false;
    }
    {
        std::lock_guard g(st.first_m);
        st.first = nullptr;
    }
    // The threads end (removing old tables' second names first) while the
    // directories are flushed.
    st.workers.stop();
    Status flushed = flush_dirs(dirs);
    st.workers.join();
    return s ? flushed : s;
}

void before_first_change(std::function<Status()> first) {
    auto& st = state();
    if (!deferring()) return;
    std::lock_guard g(st.first_m);
    st.first = std::move(first);
}

bool deferring() {
    auto& st = state();
    std::lock_guard g(st.m);
    return st.open;
}

namespace {
Status replace_at_once(const fs::path& temp, const fs::path& final,
                       std::shared_ptr<const MemoTable> table) {
    os::Fd fd;
    Status s = flush_temp(temp, final, fd);
    if (s) s = put_in_place(temp, final);
    if (!s) {
        fd.reset();
        std::error_code ec;
        fs::remove(temp, ec);
        return s;
    }
    memo::remember(final, std::move(fd), std::move(table));
    return flush_dir(final.parent_path());
}
}  // namespace

Status replace_now(const fs::path& temp, const fs::path& final) {
    return replace_at_once(temp, final, nullptr);
}

Status replace(const fs::path& temp, const fs::path& final,
               std::shared_ptr<const MemoTable> table) {
    if (Status f = first_change(); !f) {
        std::error_code ec;
        fs::remove(temp, ec);
        return f;
    }
    if (!deferring()) return replace_at_once(temp, final, std::move(table));
    auto j = std::make_shared<Job>();
    j->temp = temp;
    j->final = final;
    j->table = std::move(table);
    enqueue(j, [](Job& job) { return flush_temp(job.temp, job.final, job.fd); });
    return {};
}

namespace {
// An empty table whose file already holds it byte for byte (the same
// comparison run again) is left as it is, and remembered. Its content was
// flushed when it was put in place (every table is flushed before it is
// renamed); its directory is flushed as after a rename, at the batch's end,
// so that the name it has is on the disk too. No rename is due, so it keeps
// its place in the run's order whatever is still pending before it.
std::optional<Status> keep_if_held(const fs::path& final,
                                   const std::shared_ptr<const MemoTable>& table) {
    os::Fd fd;
    if (table->rows != 0 || pending(final).any ||
        !holds_empty_table(final, table->layout, table->key, &fd))
        return std::nullopt;
    memo::remember(final, std::move(fd), table);
    auto& st = state();
    {
        std::lock_guard g(st.m);
        if (st.open) {
            st.dirs.insert(final.parent_path());
            return Status();
        }
    }
    return flush_dir(final.parent_path());
}
}  // namespace

Status write(const fs::path& final, std::shared_ptr<const MemoTable> table) {
    if (auto kept = keep_if_held(final, table)) return *kept;
    if (Status f = first_change(); !f) return f;
    if (!deferring()) {
        auto temp = build(final, *table);
        if (!temp) return temp.error();
        return replace(*temp, final, std::move(table));
    }
    auto j = std::make_shared<Job>();
    j->final = final;
    j->table = std::move(table);
    enqueue(j, [](Job& job) -> Status {
        auto temp = build(job.final, *job.table);
        if (!temp) return temp.error();
        job.temp = *temp;
        return flush_temp(job.temp, job.final, job.fd);
    });
    return {};
}

void alongside(std::function<void()> task) {
    if (!deferring()) {
        task();
        return;
    }
    // A thread of the batch's that is idle takes it, or the one that waits
    // for the batch's end: it starts no thread of its own.
    state().workers.later(std::move(task));
}

Pending pending(const fs::path& file) {
    auto& st = state();
    std::lock_guard g(st.m);
    for (auto it = st.queue.rbegin(); it != st.queue.rend(); ++it) {
        const Job& j = **it;
        if (j.final.parent_path() == file.parent_path() &&
            iequals(j.final.filename().string(), file.filename().string()))
            return Pending{true, j.final, j.table};
    }
    return {};
}

namespace {
// Waits until every replacement asked for is in place; the directories they
// were renamed into, to be flushed, and the first failure.
Status drain(std::set<fs::path>& dirs) {
    auto& st = state();
    st.workers.help();
    std::unique_lock lk(st.m);
    st.cv.wait(lk, [&] { return st.queue.empty(); });
    dirs.swap(st.dirs);
    // Those done are dropped; the rest go on while the caller does.
    std::erase_if(st.cleanups, [](const std::future<void>& c) {
        return c.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    return st.first_error;
}
}  // namespace

Status settle() {
    std::set<fs::path> dirs;
    Status err = drain(dirs);
    // Kept as the batch's failure too: a caller that only waits (a table
    // read while the run goes on) does not report it, the batch's end does.
    if (Status flushed = flush_dirs(dirs); !flushed) {
        auto& st = state();
        std::lock_guard g(st.m);
        if (st.first_error.is_ok()) st.first_error = flushed;
        if (err) err = flushed;
    }
    return err;
}

Status failure() {
    auto& st = state();
    std::lock_guard g(st.m);
    return st.first_error;
}

}  // namespace host::writes
