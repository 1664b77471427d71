#pragma once
// What the shell and its web process extension (web_extension/) say to each other. Plain
// constants: the extension includes this without the rest of the shell.

namespace quorin::desktop {

// Extension -> view, once per page: the extension is loaded and can take answers as bytes.
inline constexpr char kByteAnswersReadyMessage[] = "quorin:byte-answers-ready";
// View -> page: one answer's UTF-8 text in a memfd (the message's only descriptor), parameters
// "(tt)": the answer's token, which the relay got as the reply to the call, and the length. The
// extension replies to it once it has closed the descriptor, so the view knows how many the web
// process still holds.
inline constexpr char kByteAnswerMessage[] = "quorin:byte-answer";
// Page -> view, the reply to each kByteAnswerMessage: its descriptor is closed.
inline constexpr char kByteAnswerTakenMessage[] = "quorin:byte-answer-taken";
// The extension's initialisation data: "(s)", the name of the bridge's script world.
inline constexpr char kByteAnswersUserDataType[] = "(s)";

}  // namespace quorin::desktop
