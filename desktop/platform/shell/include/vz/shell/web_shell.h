#pragma once
// The main window and its web view: the page served from our app-asset scheme, the command
// bridge (a script message handler answered later), events to the page, and the vzframe scheme.
// Everything here runs on the GTK main thread, except where a comment says "any thread": those
// calls go through the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/shell/app_context.h"
#include "vz/shell/glib_main_queue.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vz::shell {

// The one answer of a page call. Move-only; answer from any thread, at most once (later answers
// are ignored). Answers travel through the main queue, after everything posted before them, so
// an event emitted before the answer reaches the page first. A reply destroyed unanswered
// rejects the page's promise, so no promise waits forever. An answer for a page that is gone is
// dropped.
class BridgeReply {
 public:
  struct Target;
  BridgeReply() = default;
  explicit BridgeReply(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  BridgeReply(BridgeReply&&) noexcept = default;
  BridgeReply& operator=(BridgeReply&& other) noexcept;
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;
  ~BridgeReply();

  // Resolves the page's promise with the parsed `json_text`.
  void ok(std::string json_text);
  // Rejects it with the plain `text`.
  void err(std::string text);

 private:
  void send(bool ok, std::string body);
  std::shared_ptr<Target> target_;
};

// The command layer as the shell sees it: the call's name, its arguments as JSON text and the
// reply, which the sink moves out when it takes the call. Runs on the main thread. False, with
// the reply left in place, when no command has that name; the shell then answers
// "Command {name} not found" itself.
using CommandSink = std::function<bool(const std::string& name, const std::string& args_json, BridgeReply& reply)>;

// One request of the vzframe scheme. Finish it from any thread, once; the finish runs on the main
// thread through the queue. A request dropped unfinished fails with an error.
class FrameRequest {
 public:
  struct State;
  explicit FrameRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}
  FrameRequest(FrameRequest&&) noexcept = default;
  FrameRequest& operator=(FrameRequest&&) noexcept = default;
  ~FrameRequest();

  const std::string& path() const;
  const std::string& query() const;  // the address's query without "?", or ""
  void finish(int status, std::string content_type, std::vector<std::uint8_t> body,
              std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  std::shared_ptr<State> state_;
};

using FrameHandler = std::function<void(FrameRequest request)>;

// For a shell without a frame source: no picture ("/describe/..." answers 404) and never a frame
// (204), for the page's own origin only.
void no_frame_handler(FrameRequest request);

struct WebShellOptions {
  AppContext context;
  std::string language_tag = "en";  // written into the page as window.__VZ_LANG
  CommandSink commands;
  FrameHandler frames = no_frame_handler;
  std::function<void(bool focused)> on_focus;
  // The close button: the window stays (the default hides it).
  std::function<void()> on_close_requested;
  // The page the window opens, a path of the asset table.
  std::string page = "/index.html";
  // Scripts that run at document start before the shell's own; the shell's bridge is left out
  // when `bridge` is false or one of them already made window.__VZ__ (the page tests' stand-ins).
  std::vector<std::string> early_scripts;
  bool bridge = true;
  // Also serve `frames` on a loopback HTTP origin and point the bridge's frameUrl there (see
  // frame_origin.h); the vzframe scheme stays registered either way.
  bool loopback_frames = true;
};

class WebShell {
 public:
  // Creates the window (hidden, as the context says) and starts loading index.html. Main thread.
  WebShell(GlibMainQueue& queue, WebShellOptions options);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  GtkWindow* main_window() const;
  WebKitWebView* web_view() const;

  // Sends `event` with its payload (JSON text; none: no payload) to every web view. Any thread;
  // queued behind what was posted before.
  void emit(std::string event, std::optional<std::string> payload_json);

  // True for the addresses the view may show: pages of our own origin only.
  static bool may_navigate_to(std::string_view uri);

  // Where the bridge's frameUrl points: the loopback frame origin's base, or the vzframe scheme's
  // "vzframe://localhost/" when there is none.
  std::string frame_base() const;

  // The bridge script every page gets before its own scripts; its frameUrl builds on
  // `frame_base` ("": the vzframe scheme).
  static std::string bridge_script(std::string_view frame_base = {});
  // `window.__VZ_LANG = "<tag>";` ("en" when the tag can't be written as JSON).
  static std::string language_script(const std::string& tag);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vz::shell
