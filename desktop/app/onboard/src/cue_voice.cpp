#include "vz/app/onboard/cue_voice.h"

#include <charconv>
#include <csignal>
#include <thread>
#include <utility>

#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/core/unicode.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Nothing waits on the reaper (the slot's child is looked at directly), so it only has to keep
// zombies from piling up; each of its wake-ups costs the speaking thread its next spawn.
constexpr auto kReapTick = std::chrono::milliseconds(250);
constexpr auto kClipTick = std::chrono::milliseconds(15);
constexpr auto kAfterCue = std::chrono::milliseconds(2000);
constexpr auto kAfterLine = std::chrono::milliseconds(4000);

bool ends_after_space(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool ends_at_once(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

std::string key_of(const std::u32string& sentence) {
  const std::u32string lower = vz::core::code_points(vz::core::lower_case([&] {
    std::string utf8;
    for (char32_t c : sentence) vz::core::append_utf8(utf8, c);
    return utf8;
  }()));
  std::string key;
  bool in_run = false;
  for (char32_t c : lower) {
    if (vz::core::is_letter_or_number(c)) {
      if (!in_run && !key.empty()) key += ' ';
      vz::core::append_utf8(key, c);
      in_run = true;
    } else {
      in_run = false;
    }
  }
  return key;
}

// A thread counted while it runs; a thread that cannot start is a fatal error.
template <class Body>
void detached(std::atomic<int>& alive, Body body) {
  alive.fetch_add(1);
  try {
    vz::core::start_detached_thread("vz-cue-voice", [&alive, body = std::move(body)]() mutable {
      body();
      alive.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    vz::core::log_line(vz::core::kAppLog, "failed to spawn thread");
    std::abort();
  }
}

}  // namespace

std::vector<std::string> sentence_keys(std::string_view text) {
  const std::u32string chars = vz::core::code_points(text);
  std::vector<std::string> keys;
  std::u32string sentence;
  auto flush = [&] {
    std::string key = key_of(sentence);
    if (!key.empty()) keys.push_back(std::move(key));
    sentence.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    sentence.push_back(c);
    if (ends_at_once(c) || (ends_after_space(c) && (i + 1 == chars.size() || vz::core::is_white_space(chars[i + 1])))) {
      flush();
    }
  }
  flush();
  return keys;
}

std::string_view speech_voice(std::string_view lang) {
  if (lang == "ja") return "ja";
  if (lang == "ko") return "ko";
  if (lang == "zh-TW") return "cmn";
  return "en-us";
}

std::vector<std::string> speech_argv(const CuePrograms& programs, std::string_view lang, std::string_view voices,
                                     std::string_view text) {
  std::vector<std::string> argv{programs.speech};
  const std::string_view voice = speech_voice(lang);
  // The listing's second column is the voice's language code.
  bool listed = false;
  std::size_t at = 0;
  while (at < voices.size() && !listed) {
    std::size_t end = voices.find('\n', at);
    if (end == std::string_view::npos) end = voices.size();
    std::string_view line = voices.substr(at, end - at);
    at = end + 1;
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    std::size_t gap = line.find_first_of(" \t", first);
    if (gap == std::string_view::npos) continue;
    std::size_t second = line.find_first_not_of(" \t", gap);
    if (second == std::string_view::npos) continue;
    std::size_t second_end = line.find_first_of(" \t\r", second);
    listed = line.substr(second, second_end == std::string_view::npos ? line.size() - second : second_end - second) ==
             voice;
  }
  if (listed) {
    argv.emplace_back("-v");
    argv.emplace_back(voice);
  }
  if (lang == "en") {
    argv.emplace_back("-s");
    argv.emplace_back("190");
  }
  argv.emplace_back("--");
  argv.emplace_back(text);
  return argv;
}

std::vector<std::string> play_argv(const CuePrograms& programs, const fs::path& file, float volume) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, volume);
  return {programs.player, "-q", "-v", std::string(buffer, ec == std::errc{} ? end : buffer), file.string()};
}

std::shared_ptr<CueVoice> CueVoice::create(CueVoiceOptions options) {
  return std::shared_ptr<CueVoice>(new CueVoice(std::move(options)));
}

bool CueVoice::running(Slot& slot) {
  if (!slot.child || slot.exited) return false;
  auto status = slot.child->try_wait();
  if (status && !*status) return true;
  slot.exited = true;  // ended, or its state can't be read
  return false;
}

void CueVoice::empty_slot(Slot& slot) {
  if (slot.child && !slot.exited) (void)slot.child->kill_and_wait(SIGKILL, std::chrono::milliseconds(0));
  slot.child.reset();
  slot.exited = false;
}

bool CueVoice::speaking() {
  std::lock_guard lock(slot_mutex_);
  return running(slot_);
}

std::optional<vz::core::Child> CueVoice::play(const fs::path& file, float volume) {
  vz::core::SpawnOptions quiet;
  quiet.stdout_mode = vz::core::Stdio::kNull;
  quiet.stderr_mode = vz::core::Stdio::kNull;
  auto child = vz::core::Child::spawn(play_argv(options_.programs, file, volume), quiet);
  if (!child) return std::nullopt;
  return std::move(*child);
}

const std::string& CueVoice::installed_voices() {
  std::call_once(voices_once_, [this] {
    vz::core::CaptureLimits limits;
    limits.max_output_bytes = 1u << 20;
    limits.time_limit = std::chrono::seconds(10);
    auto listed = vz::core::run_capture({options_.programs.speech, "--voices"}, {}, limits);
    if (listed && listed->status.success()) voices_ = std::move(listed->out);
  });
  return voices_;
}

void CueVoice::speak(std::string_view text, bool cue) {
  start_line(text, cue);
  // Logged once the child runs, so the line is not held up by the write.
  vz::core::log_line(vz::core::kAppLog, "said: " + std::string(text));
}

void CueVoice::start_line(std::string_view text, bool cue) {
  std::lock_guard slot_lock(slot_mutex_);
  // A cue replaces whatever plays, so only a coaching line needs to know whether the slot is busy.
  if (!cue && running(slot_)) return;
  {
    std::lock_guard times(times_mutex_);
    const auto now = options_.now();
    if (cue) {
      last_cue_ = now;
    } else {
      if (gen_a_.load(std::memory_order_acquire) != gen_b_.load(std::memory_order_acquire)) return;
      if (last_cue_ && now - *last_cue_ < kAfterCue) return;
      if (last_line_ && now - *last_line_ < kAfterLine) return;
      last_line_ = now;
    }
  }
  const std::uint64_t gen = gen_a_.fetch_add(1, std::memory_order_acq_rel) + 1;
  gen_b_.store(gen, std::memory_order_release);
  empty_slot(slot_);
  start_reaper();

  // Without clips every line goes to the synthesiser; its sentences need no keys.
  const std::vector<std::string> keys = options_.clips.empty() ? std::vector<std::string>{} : sentence_keys(text);
  std::vector<fs::path> files;
  for (const std::string& key : keys) {
    for (const auto& [clip_key, file] : options_.clips) {
      if (clip_key == key) {
        files.push_back(file);
        break;
      }
    }
  }
  if (!keys.empty() && files.size() == keys.size()) {
    slot_.child = play(files.front(), 1.0f);
    if (files.size() > 1) {
      gen_b_.store(gen - 1, std::memory_order_release);
      start_clip_player(std::vector<fs::path>(files.begin() + 1, files.end()), gen);
    }
    return;
  }
  vz::core::SpawnOptions quiet;
  quiet.stdout_mode = vz::core::Stdio::kNull;
  quiet.stderr_mode = vz::core::Stdio::kNull;
  auto child = vz::core::Child::spawn(speech_argv(options_.programs, options_.lang, installed_voices(), text), quiet);
  if (child) slot_.child = std::move(*child);
}

void CueVoice::stop_speaking() {
  std::lock_guard lock(slot_mutex_);
  const std::uint64_t gen = gen_a_.fetch_add(1, std::memory_order_acq_rel) + 1;
  gen_b_.store(gen, std::memory_order_release);
  empty_slot(slot_);
}

void CueVoice::start_reaper() {
  // One reaper for every line: cues come every few seconds, and a thread per cue would cost each
  // cue its start.
  if (std::exchange(reaper_running_, true)) return;
  detached(threads_, [self = shared_from_this()] {
    for (;;) {
      std::this_thread::sleep_for(kReapTick);
      std::lock_guard lock(self->slot_mutex_);
      const bool busy = running(self->slot_);
      const bool settled = self->gen_a_.load(std::memory_order_acquire) == self->gen_b_.load(std::memory_order_acquire);
      // Nothing plays and no clip sequence waits to play more (a stop settles both).
      if (!busy && settled) {
        self->reaper_running_ = false;
        return;
      }
    }
  });
}

void CueVoice::start_clip_player(std::vector<fs::path> files, std::uint64_t gen) {
  detached(threads_, [self = shared_from_this(), files = std::move(files), gen] {
    auto play_rest = [&] {
      for (const fs::path& file : files) {
        for (;;) {
          std::this_thread::sleep_for(kClipTick);
          std::lock_guard lock(self->slot_mutex_);
          if (self->gen_a_.load(std::memory_order_acquire) != gen) return;  // a newer line or a stop
          if (!running(self->slot_)) {
            empty_slot(self->slot_);
            self->slot_.child = self->play(file, 1.0f);
            break;
          }
        }
      }
    };
    play_rest();
    std::uint64_t expected = gen - 1;
    self->gen_b_.compare_exchange_strong(expected, gen, std::memory_order_acq_rel);
  });
}

void CueVoice::play_shutter() {
  if (!options_.shutter) return;
  std::error_code ec;
  if (!fs::exists(*options_.shutter, ec)) return;
  auto child = play(*options_.shutter, 0.6f);
  if (!child) return;
  auto owned = std::make_shared<vz::core::Child>(std::move(*child));
  detached(threads_, [owned] { (void)owned->wait(); });
}

}  // namespace vz::app
