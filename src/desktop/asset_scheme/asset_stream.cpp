#include "asset_scheme/asset_stream.h"

#include <gio/gunixinputstream.h>

#include <algorithm>
#include <deque>

namespace quorin::desktop {

// What a stream knows besides its GObject; main thread only.
struct AssetStreamState {
  std::shared_ptr<AssetTurns> turns;
  std::string url;
  bool has_turn = false;
  bool done = false;              // its turn is over (end, error, close): reads answer the end
  GInputStream* file = nullptr;   // while it has its turn
  GTask* waiting_read = nullptr;  // the first read, until the turn comes
  void* buffer = nullptr;
  gsize count = 0;
  int priority = G_PRIORITY_DEFAULT;
  GSource* cancel_watch = nullptr;  // while the first read waits
  AssetConfirm confirm;
};

}  // namespace quorin::desktop

struct QuorinAssetStream {
  GInputStream parent;
  quorin::desktop::AssetStreamState* state;
};

struct QuorinAssetStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(QuorinAssetStream, quorin_asset_stream, G_TYPE_INPUT_STREAM)

namespace quorin::desktop {

class AssetTurns : public std::enable_shared_from_this<AssetTurns> {
 public:
  AssetTurns(const AssetScope* scope, int max_open) : scope_(scope), max_open_(max_open) {}

  // Queues the stream, referenced while it waits.
  void wait(QuorinAssetStream* stream) {
    waiting_.push_back(static_cast<QuorinAssetStream*>(g_object_ref(stream)));
    schedule();
  }
  // A waiting stream whose read was cancelled.
  void leave(QuorinAssetStream* stream) {
    const auto found = std::ranges::find(waiting_, stream);
    if (found == waiting_.end()) return;
    waiting_.erase(found);
    g_object_unref(stream);
  }
  void give_back() {
    --open_;
    schedule();
  }

  // A read of a stream that has its turn: now, or once the web process has confirmed enough of
  // what went before.
  void read(AssetStreamState* state, GTask* task, void* buffer, gsize count, int priority);
  // Bytes a read handed to WebKit, which sends them on to the web process at once.
  void sent(gssize bytes, const AssetConfirm& confirm) {
    sent_ += bytes;
    if (!confirming_ && unconfirmed() >= kAssetBytesUnconfirmed / 2) confirm_sent(confirm);
  }

 private:
  struct PausedRead {
    AssetStreamState* state;
    GTask* task;
    void* buffer;
    gsize count;
    int priority;
  };

  int64_t unconfirmed() const { return sent_ - confirmed_; }

  // Asks the web process to confirm everything sent so far; reads pause while too much is
  // unconfirmed, so what WebKit has queued for the web process stays bounded.
  void confirm_sent(const AssetConfirm& confirm) {
    confirming_ = true;
    const int64_t upto = sent_;
    confirm([weak = weak_from_this(), upto, confirm] {
      const auto self = weak.lock();
      if (!self) return;
      self->confirming_ = false;
      self->confirmed_ = upto;
      self->resume(confirm);
    });
  }
  void resume(const AssetConfirm& confirm);

  // Turns are handed out from the main loop, never inside a read's callback or a stream's
  // release, so WebKit's callbacks are not reentered.
  void schedule() {
    if (scheduled_ || waiting_.empty() || open_ >= max_open_) return;
    scheduled_ = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<AssetTurns>*>(data))->hand_out();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<AssetTurns>(shared_from_this()),
        +[](gpointer data) { delete static_cast<std::shared_ptr<AssetTurns>*>(data); });
  }

  void hand_out();

  const AssetScope* scope_;
  const int max_open_;
  int open_ = 0;
  bool scheduled_ = false;
  std::deque<QuorinAssetStream*> waiting_;
  int64_t sent_ = 0;
  int64_t confirmed_ = 0;
  bool confirming_ = false;
  std::deque<PausedRead> paused_;
};

namespace {

AssetStreamState* state_of(gpointer stream) {
  return reinterpret_cast<QuorinAssetStream*>(stream)->state;
}

void stop_cancel_watch(AssetStreamState* state) {
  if (state->cancel_watch == nullptr) return;
  g_source_destroy(state->cancel_watch);
  g_source_unref(state->cancel_watch);
  state->cancel_watch = nullptr;
}

void end_turn(AssetStreamState* state) {
  state->done = true;
  if (state->file != nullptr) {
    g_object_unref(state->file);  // closes the descriptor
    state->file = nullptr;
  }
  if (state->has_turn) {
    state->has_turn = false;
    state->turns->give_back();
  }
}

void file_read_done(GObject* file, GAsyncResult* result, gpointer data) {
  GTask* task = static_cast<GTask*>(data);
  GError* error = nullptr;
  const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(file), result, &error);
  AssetStreamState* state = state_of(g_task_get_source_object(task));
  if (read > 0) state->turns->sent(read, state->confirm);
  if (read <= 0) end_turn(state);
  if (read < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, read);
  }
  g_object_unref(task);
}

void read_file(AssetStreamState* state, GTask* task, void* buffer, gsize count, int priority) {
  g_input_stream_read_async(state->file, buffer, count, priority, g_task_get_cancellable(task),
                            file_read_done, task);
}

gboolean cancelled_while_waiting(GCancellable*, gpointer data) {
  auto* self = static_cast<QuorinAssetStream*>(data);
  AssetStreamState* state = self->state;
  stop_cancel_watch(state);  // the source keeps its reference on the stream until it returns
  if (GTask* task = state->waiting_read; task != nullptr) {
    state->waiting_read = nullptr;
    state->done = true;
    state->turns->leave(self);
    g_task_return_error_if_cancelled(task);
    g_object_unref(task);
  }
  return G_SOURCE_REMOVE;
}

gssize read_now(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                      "Asset responses are read asynchronously.");
  return -1;
}

void read_later(GInputStream* stream, void* buffer, gsize count, int priority,
                GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  AssetStreamState* state = state_of(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  if (g_task_return_error_if_cancelled(task)) {
    g_object_unref(task);
    return;
  }
  if (state->file != nullptr) {
    state->turns->read(state, task, buffer, count, priority);
    return;
  }
  if (state->done) {
    g_task_return_int(task, 0);
    g_object_unref(task);
    return;
  }
  state->waiting_read = task;
  state->buffer = buffer;
  state->count = count;
  state->priority = priority;
  if (cancellable != nullptr) {
    state->cancel_watch = g_cancellable_source_new(cancellable);
    g_source_set_callback(state->cancel_watch, G_SOURCE_FUNC(cancelled_while_waiting),
                          g_object_ref(stream), g_object_unref);
    g_source_attach(state->cancel_watch, g_main_context_get_thread_default());
  }
  state->turns->wait(reinterpret_cast<QuorinAssetStream*>(stream));
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean close_now(GInputStream* stream, GCancellable*, GError**) {
  end_turn(state_of(stream));
  return TRUE;
}

// Closed on the calling thread: the default would close on a worker thread.
void close_later(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                 gpointer data) {
  end_turn(state_of(stream));
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void finalize(GObject* object);

}  // namespace

void AssetTurns::hand_out() {
  scheduled_ = false;
  while (open_ < max_open_ && !waiting_.empty()) {
    QuorinAssetStream* stream = waiting_.front();
    waiting_.pop_front();
    AssetStreamState* state = stream->state;
    GTask* task = state->waiting_read;
    state->waiting_read = nullptr;
    stop_cancel_watch(state);
    // Opened only now, so waiting streams hold no descriptor.
    auto file = scope_->open(state->url);
    if (!file) {
      state->done = true;
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s",
                              file.error().c_str());
      g_object_unref(task);
    } else {
      ++open_;
      state->has_turn = true;
      // Served from the descriptor that was checked.
      state->file = g_unix_input_stream_new(file->fd.release(), TRUE);
      read(state, task, state->buffer, state->count, state->priority);
    }
    g_object_unref(stream);
  }
}

void AssetTurns::read(AssetStreamState* state, GTask* task, void* buffer, gsize count,
                      int priority) {
  if (unconfirmed() < kAssetBytesUnconfirmed) {
    read_file(state, task, buffer, count, priority);
    return;
  }
  paused_.push_back({state, task, buffer, count, priority});
  if (!confirming_) confirm_sent(state->confirm);
}

void AssetTurns::resume(const AssetConfirm& confirm) {
  // A paused read's task holds its stream, so its state is still there.
  while (!paused_.empty() && unconfirmed() < kAssetBytesUnconfirmed) {
    const PausedRead paused = paused_.front();
    paused_.pop_front();
    read_file(paused.state, paused.task, paused.buffer, paused.count, paused.priority);
  }
  if (!paused_.empty() && !confirming_) confirm_sent(confirm);
}

std::shared_ptr<AssetTurns> make_asset_turns(const AssetScope* scope, int max_open) {
  return std::make_shared<AssetTurns>(scope, max_open);
}

GInputStream* asset_stream_new(std::shared_ptr<AssetTurns> turns, std::string url,
                               AssetConfirm confirm) {
  auto* stream =
      static_cast<QuorinAssetStream*>(g_object_new(quorin_asset_stream_get_type(), nullptr));
  stream->state->turns = std::move(turns);
  stream->state->url = std::move(url);
  stream->state->confirm = std::move(confirm);
  return G_INPUT_STREAM(stream);
}

namespace {

void finalize(GObject* object) {
  AssetStreamState* state = state_of(object);
  end_turn(state);
  delete state;
  G_OBJECT_CLASS(quorin_asset_stream_parent_class)->finalize(object);
}

}  // namespace
}  // namespace quorin::desktop

static void quorin_asset_stream_class_init(QuorinAssetStreamClass* klass) {
  using namespace quorin::desktop;
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = read_now;
  stream->read_async = read_later;
  stream->read_finish = read_finish;
  stream->close_fn = close_now;
  stream->close_async = close_later;
  stream->close_finish = close_finish;
}

static void quorin_asset_stream_init(QuorinAssetStream* self) {
  self->state = new quorin::desktop::AssetStreamState;
}
