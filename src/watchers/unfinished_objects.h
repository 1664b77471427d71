#pragma once
// Objects whose work can never finish: one an earlier run left "processing" (it was killed)
// whose file is gone by now. Nothing would ever take it up again, so a page would show it
// working for good; it is marked "failed" instead. Should the file come back, its object is
// "failed" without text, which the worker runs once more as any failed recognition.

#include <filesystem>
#include <vector>

#include "watchers/processing_queue.h"

namespace quorin {

// The name no longer leads to a file: it is gone, a folder on its way is, or its links dangle or
// loop. Waiting cannot change that, unlike a read refused for another reason.
bool is_gone_or_unresolvable(const std::filesystem::path& path);

// Marks "failed" every object of the queue's store left "processing" whose file is gone and that
// no work of this run holds (those end with a status of their own), with one
// "memory-object-updated" each; a store that cannot be read leaves them for the next pass. One
// whose content one of `unstored` holds (the files the store does not hold under their names) is
// left too: that file is its new name, whose job moves the object and finishes its work. Its
// cost is the number of objects left "processing", not the size of the library; the unstored
// files are hashed only when one of them has gone.
void fail_unfinished_objects_whose_file_is_gone(const FileProcessingQueue& queue,
                                                const std::vector<std::filesystem::path>& unstored);

}  // namespace quorin
