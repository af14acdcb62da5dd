#pragma once
// The one door from the page to the app: a named call with JSON arguments, selected by its exact
// name, run on the main thread inside the dispatch call (sync) or as a detached task on the
// shared runtime (async), answered exactly once.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/app/commands/ports.h"
#include "vz/app/state/push.h"
#include "vz/core/json.h"

namespace vz::app {

struct Deletes;
class CameraExtension;

// A call's outcome: a JSON text on success, the error text otherwise.
struct Answer {
  bool ok = false;
  std::string body;
  bool operator==(const Answer&) const = default;
};

// One-shot answer of a call. Move-only; a handle destroyed unanswered answers an internal-error
// text (and logs it), so no page promise waits forever.
class ReplyHandle {
 public:
  using Sink = std::move_only_function<void(Answer)>;
  ReplyHandle() = default;
  explicit ReplyHandle(Sink sink) : sink_(std::move(sink)) {}
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  void ok(std::string json_text) { send(Answer{true, std::move(json_text)}); }
  void err(std::string text) { send(Answer{false, std::move(text)}); }
  bool answered() const { return !sink_; }
  // Lets the handle go without answering: only for names that are not commands, which the shell
  // answers itself.
  void release() noexcept { sink_ = nullptr; }

 private:
  void send(Answer answer);
  void drop_unanswered() noexcept;
  Sink sink_;
};

// Everything a command reaches besides its arguments. Shared by every task that a call starts,
// so the app outlives them.
struct AppHandle {
  std::shared_ptr<App> app;
  std::shared_ptr<Deletes> deletes;
  std::shared_ptr<Appearance> appearance;
  std::shared_ptr<LoginItems> login_items;
  std::shared_ptr<ColorPicker> color_picker;
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<WindowPort> window;
  LinkTargets links = default_link_targets();
  std::shared_ptr<CameraExtension> camera_extension;  // none: this build has no camera
  // Restarts the program (writing the pending files first); empty where there is no shell.
  std::function<void()> relaunch;
};

using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<vz::core::Json, Bytes>;

struct CommandCall {
  std::string name;
  Payload args;
  ReplyHandle reply;
  std::shared_ptr<AppHandle> handle;
};

// Answers the state a push gave, or its failure.
inline void answer_push(CommandCall& c, const std::expected<std::string, std::string>& pushed) {
  if (!pushed) return c.reply.err(pushed.error());
  c.reply.ok(*pushed);
}

// Runs the push step with `change` and answers the snapshot or the failure text. A call without
// an App is a programming error: logged, then the process aborts.
void push_and_answer(CommandCall& c, const StateChange& change);

enum class CommandKind : std::uint8_t { kSync, kAsync };

// A command's body: reads its arguments, does its work, answers through call.reply. On the main
// thread for sync commands, on a runtime worker for async ones.
using CommandBody = void (*)(CommandCall& call);

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
};

inline constexpr std::size_t kCommandCount = 123;

// The catalogue in its fixed order. It and find_command are the shell's
// (shell/src/command_catalogue.cpp), the one layer that names every feature's bodies.
const std::array<CommandInfo, kCommandCount>& command_catalogue();

// The command of exactly this name, or null. Compares the length first, then the few names of
// that length; allocates nothing.
const CommandInfo* find_command(std::string_view name) noexcept;

// Runs the named command with the call: inline for a sync command, as a detached runtime task
// for an async one. False, with the call released unanswered, when no command has that name; the
// shell then answers "Command {name} not found".
bool dispatch_command(CommandCall&& call);

// The text the shell sends for a name that is not a command.
std::string not_found_text(std::string_view name);

// The test and tool path: dispatches like the shell would (on the calling thread, which plays
// the main thread) and resolves with the answer, "Command {name} not found" included.
std::future<Answer> call(const std::shared_ptr<AppHandle>& handle, std::string_view name,
                         vz::core::Json args = vz::core::Json::object());

}  // namespace vz::app
