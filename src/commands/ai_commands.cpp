// The AI commands: analysis of one object on request, and the AI connection and usage.

#include "ai/vision_analysis_service.h"
#include "commands/command_answers.h"
#include "commands/command_table.h"

namespace quorin {

CommandAnswer analyze_memory_object_command(const CommandCall& call) {
  auto id = call.args.text("memoryObjectId");
  if (!id) return pass_error(id);
  return answer_json(call.state->analyze_memory_object(call.app, *id));
}

// Runs on a runtime worker: the usage request waits on the gateway.
CommandAnswer quorin_ai_status_command(const CommandCall& call) {
  auto service = call.app.state<VisionAnalysisService>();
  if (!service) return fail("Quorin AI service is not available.");
  return answer_json(quorin_ai_status(*service));
}

}  // namespace quorin
