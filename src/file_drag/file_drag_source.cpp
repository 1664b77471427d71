/*
 * Serves one file drag as a GObject. The source holds the URI list and a reference to the drag
 * context. While attached, it answers the widget's drag-data-get and drag-end signals. A
 * per-thread slot keeps the source alive from the start of the drag until its end. When the
 * matching context ends, the source drops that context and empties the slot, which releases the
 * slot's reference. Disposing a source that still holds its context cancels that drag.
 */
#include "file_drag/file_drag_source.h"

struct _QuorinFileDragSource {
  GObject parent_instance;
  // A GObject instance is zero-filled memory that gets no C++ construction, so the vector is
  // created in init and deleted in finalize.
  std::vector<std::string>* uris;
  GtkWidget* widget;  // weak: the widget the drag started from
  // Owned reference to the drag this source answers, or nullptr once that drag has ended or been
  // cancelled; both handlers compare against it to ignore other drags from the same widget.
  GdkDragContext* context;
  gulong data_get_handler;
  gulong end_handler;
};

G_DEFINE_FINAL_TYPE(QuorinFileDragSource, quorin_file_drag_source, G_TYPE_OBJECT)

namespace {

// Holds one reference to the source of the running drag; being thread_local, each thread has its
// own slot.
thread_local QuorinFileDragSource* active_source = nullptr;

// Undoes attach. If GTK destroyed the widget first, the weak pointer has already set widget to
// nullptr and there is nothing to disconnect.
void detach(QuorinFileDragSource* self) {
  if (self->widget != nullptr) {
    g_signal_handler_disconnect(self->widget, self->data_get_handler);
    g_signal_handler_disconnect(self->widget, self->end_handler);
    g_object_remove_weak_pointer(G_OBJECT(self->widget), (gpointer*)&self->widget);
    self->widget = nullptr;
  }
}

void give_uris(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint, guint,
               gpointer data) {
  auto* self = static_cast<QuorinFileDragSource*>(data);
  if (context != self->context) return;
  std::vector<gchar*> list;
  // The pointers refer into the strings the source keeps; the array is NULL-terminated, as
  // gtk_selection_data_set_uris expects.
  for (auto& uri : *self->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

void drag_ended(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* self = static_cast<QuorinFileDragSource*>(data);
  if (context != self->context) return;
  quorin::file_drag_source_ended(self);
}

}  // namespace

static void quorin_file_drag_source_dispose(GObject* object) {
  auto* self = QUORIN_FILE_DRAG_SOURCE(object);
  detach(self);
  if (self->context != nullptr) {
    // A source released while its drag still runs (a newer drag took the slot) ends that drag.
    GdkDragContext* context = self->context;
    self->context = nullptr;
    gtk_drag_cancel(context);
    g_object_unref(context);
  }
  G_OBJECT_CLASS(quorin_file_drag_source_parent_class)->dispose(object);
}

static void quorin_file_drag_source_finalize(GObject* object) {
  delete QUORIN_FILE_DRAG_SOURCE(object)->uris;
  G_OBJECT_CLASS(quorin_file_drag_source_parent_class)->finalize(object);
}

static void quorin_file_drag_source_class_init(QuorinFileDragSourceClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = quorin_file_drag_source_dispose;
  G_OBJECT_CLASS(klass)->finalize = quorin_file_drag_source_finalize;
}

static void quorin_file_drag_source_init(QuorinFileDragSource* self) {
  self->uris = new std::vector<std::string>();
}

namespace quorin {

QuorinFileDragSource* file_drag_source_new(std::vector<std::string> uris) {
  auto* source =
      static_cast<QuorinFileDragSource*>(g_object_new(QUORIN_TYPE_FILE_DRAG_SOURCE, nullptr));
  *source->uris = std::move(uris);
  return source;
}

GdkDragAction file_drag_source_operation_mask(QuorinFileDragSource*) { return GDK_ACTION_COPY; }

void file_drag_source_attach(QuorinFileDragSource* source, GtkWidget* widget,
                             GdkDragContext* context) {
  // Attaching again first drops any earlier widget binding and context reference, so a source is
  // bound to at most one drag.
  detach(source);
  if (source->context != nullptr) g_object_unref(source->context);
  source->context = GDK_DRAG_CONTEXT(g_object_ref(context));
  source->widget = widget;
  // If the widget is destroyed during the drag, this resets widget to nullptr so detach skips the
  // disconnects.
  g_object_add_weak_pointer(G_OBJECT(widget), (gpointer*)&source->widget);
  source->data_get_handler =
      g_signal_connect(widget, "drag-data-get", G_CALLBACK(give_uris), source);
  source->end_handler = g_signal_connect(widget, "drag-end", G_CALLBACK(drag_ended), source);
}

void set_active_drag_source(QuorinFileDragSource* source) {
  QuorinFileDragSource* old = active_source;
  // The slot changes before the unref, so it never points at an object that is being disposed.
  active_source = source;
  if (old != nullptr) g_object_unref(old);
}

QuorinFileDragSource* active_drag_source() { return active_source; }

void file_drag_source_ended(QuorinFileDragSource* source) {
  // The end of a drag whose source was already replaced changes nothing: the slot belongs to the
  // newer drag.
  if (active_source != source) return;
  // The drag is over: nothing of it is left to cancel.
  if (source->context != nullptr) {
    g_object_unref(source->context);
    source->context = nullptr;
  }
  set_active_drag_source(nullptr);
}

}  // namespace quorin
