#pragma once
// QuorinFileDragSource: the GObject that answers one drag of files. It offers the files' URIs
// for copying only and lets go of itself when the drag ends.
//
// ACTIVE_DRAG_SOURCE, a slot of the main thread, keeps the source of the running drag alive from
// the start of the drag until GTK reports its end; putting a new source there releases the old
// one (and cancels its drag, should it still run).

#include <gtk/gtk.h>

#include <string>
#include <vector>

G_BEGIN_DECLS
#define QUORIN_TYPE_FILE_DRAG_SOURCE (quorin_file_drag_source_get_type())
G_DECLARE_FINAL_TYPE(QuorinFileDragSource, quorin_file_drag_source, QUORIN, FILE_DRAG_SOURCE,
                     GObject)
G_END_DECLS

namespace quorin {

// A new source; the type is registered on first use, once per process.
QuorinFileDragSource* file_drag_source_new(std::vector<std::string> uris);

// The actions offered to every target, inside or outside the application: copy only.
GdkDragAction file_drag_source_operation_mask(QuorinFileDragSource* source);

// Attaches the source to the drag that GTK started from `widget`: from then on it answers the
// drag's data requests and its end.
void file_drag_source_attach(QuorinFileDragSource* source, GtkWidget* widget,
                             GdkDragContext* context);

// Takes the caller's reference into ACTIVE_DRAG_SOURCE, releasing what the slot held.
void set_active_drag_source(QuorinFileDragSource* source);
// What ACTIVE_DRAG_SOURCE holds (no reference is added), or nullptr.
QuorinFileDragSource* active_drag_source();

// The drag's end: empties ACTIVE_DRAG_SOURCE when it holds this source.
void file_drag_source_ended(QuorinFileDragSource* source);

}  // namespace quorin
