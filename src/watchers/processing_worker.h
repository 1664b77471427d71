#pragma once
// The worker of one processing queue: takes jobs one at a time, waits for the file to settle,
// turns it into a memory object (or finds it known) and runs text recognition and, when asked,
// the AI analysis on its own thread.

#include <filesystem>
#include <optional>

#include "ai/vision_analysis_service.h"
#include "core/env.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"
#include "watchers/processing_runs.h"

namespace quorin {

// True once the regular file at path has settled: its modification time is at least a whole
// second old, or its non-zero size is the same on three reads in a row taken 200 ms apart.
// False for anything that is not a regular file, stays empty, or keeps changing for 75 reads,
// and false at once when the name leads nowhere (gone, a dangling link or a link loop) or the
// file is empty with a modification time at least a whole second old. The pauses are the env's.
bool wait_for_stable_file(const std::filesystem::path& path, const Env& env = *system_env());
// The same wait, answering the metadata of the read that found the file settled.
std::optional<FileMetadata> wait_for_stable_file_metadata(const std::filesystem::path& path,
                                                          const Env& env = *system_env());

// Stores the file as a memory object and, for a new image, recognises its text (and analyses it
// when analyze_with_ai). Also recognises again: a known image whose content changed (without
// analysis), and a known image an earlier run left "processing" or "failed" (once per run, as
// for a new one). A path that is not valid UTF-8 is skipped with "folder-watcher-error"
// before anything reaches the store. Every failure is reported as "folder-watcher-error".
void process_discovered_file(const AppHandle& app, const QuorinDatabase& database,
                             const VisionAnalysisService& ai, const std::filesystem::path& path,
                             bool analyze_with_ai);

// process_discovered_file after its metadata read: what the worker calls with the metadata that
// wait_for_stable_file_metadata answered.
// `next_image` is asked for the image to prepare while this one's lines are read.
void process_settled_file(const AppHandle& app, const QuorinDatabase& database,
                          const VisionAnalysisService& ai, const std::filesystem::path& path,
                          const FileMetadata& metadata, bool analyze_with_ai,
                          const NextImageHint& next_image = {});

}  // namespace quorin
