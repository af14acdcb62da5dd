#pragma once
// Test doubles for the backend and the shell: they record every call and answer as scripted.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/app/state/store.h"
#include "vz/backend/backend.h"
#include "vz/core/main_queue.h"

namespace vz::app::test {

// Every backend operation: each call is logged with its name and thread; the operations the app
// tests drive answer as scripted, the rest with an empty value (success for results).
class FakeBackend final : public vz::backend::Backend {
 public:
  struct Call {
    std::string name;
    std::thread::id thread;
  };
  using TextResult = vz::backend::TextResult;
  using FrameSink = vz::backend::FrameSink;
  using ShotRecord = vz::backend::ShotRecord;
  using FaceCrop = vz::backend::FaceCrop;
  using FaceAnalysis = vz::backend::FaceAnalysis;
  using Cue = vz::backend::Cue;
  using PlaceRecord = vz::backend::PlaceRecord;

  std::vector<Camera> cameras() override {
    note("cameras");
    std::lock_guard lock(mutex);
    return camera_list;
  }
  void set_enabled(bool enabled) override {
    note("set_enabled");
    std::lock_guard lock(mutex);
    enabled_calls.push_back(enabled);
  }
  void set_look_params(const vz::core::LookParams& params) override {
    note("set_look_params");
    std::lock_guard lock(mutex);
    look_params.push_back(params);
  }
  TextResult set_face_model(std::optional<std::filesystem::path> path) override {
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> answer;
    note("set_face_model");
    {
      std::lock_guard lock(mutex);
      face_models.push_back(path ? *path : std::filesystem::path());
      answer = face_model_answer;
    }
    if (answer && path) return answer(*path);
    return {};
  }
  std::optional<std::string> signed_in() override {
    note("signed_in");
    if (!is_signed_in) return std::nullopt;
    std::lock_guard lock(mutex);
    return user;
  }
  // The account operations answer as scripted; an empty script answers success (an account
  // with e-mail "a@b.c" and no `born` member).
  TextResult send_code(const std::string& email) override {
    note("send_code");
    return answer(send_code_answer, email);
  }
  TextResult sign_in(const std::string& email, const std::string& code) override {
    note("sign_in");
    return answer(sign_in_answer, email, code);
  }
  std::expected<vz::collect::Account, std::string> account() override {
    note("account");
    std::function<std::expected<vz::collect::Account, std::string>()> script;
    {
      std::lock_guard lock(mutex);
      script = account_answer;
    }
    if (script) return script();
    return vz::collect::Account{"a@b.c", std::nullopt, false};
  }
  TextResult set_born(const std::string& date) override {
    note("set_born");
    return answer(set_born_answer, date);
  }
  TextResult sign_out() override {
    note("sign_out");
    is_signed_in = false;
    return {};
  }
  bool wants_shape_model() override {
    note("wants_shape_model");
    return mock;
  }

  engine::EngineHealth health() override {
    note("health");
    std::lock_guard lock(mutex);
    return health_answer;
  }
  TextResult select_camera(const std::optional<std::string>& id) override {
    std::function<TextResult(const std::optional<std::string>&)> script;
    {
      std::lock_guard lock(mutex);
      camera_choices.push_back(id);
      script = select_camera_answer;
    }
    note("select_camera");
    if (script) return script(id);
    return {};
  }
  void set_window_open(bool open) override {
    {
      std::lock_guard lock(mutex);
      window_open_calls.push_back(open);
    }
    note("set_window_open");
  }
  void set_preview_sink(uint32_t width, engine::PreviewCallback sink) override {
    {
      std::lock_guard lock(mutex);
      preview_sinks.emplace_back(width, std::move(sink));
    }
    note("set_preview_sink");
  }
  void set_call_quality(uint32_t value) override {
    {
      std::lock_guard lock(mutex);
      call_quality_calls.push_back(value);
    }
    note("set_call_quality");
  }
  TextResult set_hair_model(std::optional<std::filesystem::path> path) override {
    note("set_hair_model");
    std::function<TextResult(const std::filesystem::path&)> script;
    {
      std::lock_guard lock(mutex);
      hair_models.push_back(path ? *path : std::filesystem::path());
      script = hair_scripts.set_hair_model;
    }
    if (script && path) return script(*path);
    return {};
  }
  void set_frame_sink(FrameSink sink) override {
    note("set_frame_sink");
    std::lock_guard lock(mutex);
    frame_sink = std::move(sink);
  }
  void note_shot(const std::optional<ShotRecord>&) override { note("note_shot"); }
  // The stills answer as scripted (none by default); the turned one records its directions.
  using Still = std::expected<std::optional<FaceCrop>, std::string>;
  std::expected<std::optional<FaceCrop>, std::string> still_face() override {
    note("still_face");
    std::lock_guard lock(mutex);
    return front_still;
  }
  std::expected<std::optional<FaceCrop>, std::string> turned_still(float direction) override {
    note("turned_still");
    std::lock_guard lock(mutex);
    turned_directions.push_back(direction);
    return turned_answer;
  }
  Still front_still{};
  Still turned_answer{};
  std::vector<float> turned_directions;
  // The analysis and the still preview record what they receive and answer as scripted.
  std::expected<FaceAnalysis, std::string> face_analysis(const core::LookParams& look, uint32_t profile) override {
    note("face_analysis");
    std::lock_guard lock(mutex);
    analysis_looks.push_back(look);
    analysis_profiles.push_back(profile);
    return analysis_answer;
  }
  std::expected<std::optional<std::string>, std::string> still_graph(const core::LookParams& look) override {
    note("still_graph");
    std::lock_guard lock(mutex);
    still_graph_looks.push_back(look);
    return still_graph_answer;
  }
  TextResult set_recording_mode(vz::collect::RecordingMode mode) override {
    note("set_recording_mode");
    std::lock_guard lock(mutex);
    recording_modes.push_back(mode);
    if (mode != vz::collect::RecordingMode::kOff && recording_refused) return std::unexpected(*recording_refused);
    return {};
  }
  void note_microphone(const std::string&) override { note("note_microphone"); }
  void set_mic_recording(bool on) override {
    note("set_mic_recording");
    std::lock_guard lock(mutex);
    mic_recordings.push_back(on);
  }
  vz::backend::MicPermission mic_permission() override {
    note("mic_permission");
    std::lock_guard lock(mutex);
    return mic;
  }
  void request_mic_access() override { note("request_mic_access"); }
  void shot_begin(const std::string& name, const std::string&, const std::vector<Cue>& cues) override {
    note("shot_begin");
    std::lock_guard lock(mutex);
    shot_cues.emplace_back(name, cues);
  }
  void set_shot_active(bool active) override {
    note("set_shot_active");
    std::lock_guard lock(mutex);
    shot_active_calls.push_back(active);
  }
  void shot_mark() override { note("shot_mark"); }
  void shot_look(const core::Json&, double, double) override { note("shot_look"); }
  std::optional<std::string> upload_detail() override {
    note("upload_detail");
    std::lock_guard lock(mutex);
    return upload_detail_answer;
  }
  float onboard_progress() override {
    note("onboard_progress");
    std::lock_guard lock(mutex);
    return onboard_progress_answer;
  }
  void remove_onboard_recordings() override {
    if (auto script = hair_script("remove_onboard_recordings", hair_scripts.remove_onboard_recordings)) script();
  }
  void remove_guided_recordings() override { note("remove_guided_recordings"); }
  bool has_onboard_recordings() override {
    note("has_onboard_recordings");
    return onboard_recordings.load();
  }
  bool has_guided_recordings() override {
    note("has_guided_recordings");
    return guided_waiting.load();
  }
  std::pair<bool, uint64_t> guided_bytes_left() override {
    note("guided_bytes_left");
    std::lock_guard lock(mutex);
    return bytes_left;
  }
  std::optional<std::string> upload_step() override {
    note("upload_step");
    return {};
  }
  std::optional<std::string> upload_message() override {
    note("upload_message");
    return {};
  }
  std::optional<std::string> recorder_stopped_why() override {
    note("recorder_stopped_why");
    std::lock_guard lock(mutex);
    return stopped_why;
  }
  bool cloud_ready() override {
    note("cloud_ready");
    return is_cloud_ready.load();
  }
  TextResult report_calls(const std::vector<vz::collect::Call>& calls) override {
    note("report_calls");
    std::function<TextResult(const std::vector<vz::collect::Call>&)> script;
    {
      std::lock_guard lock(mutex);
      reported.push_back(calls);
      script = report_calls_answer;
    }
    if (script) return script(calls);
    return {};
  }
  void start_engine_if_stopped() override { note("start_engine_if_stopped"); }
  std::expected<std::string, std::string> hair_current(const vz::collect::HairProgress& progress) override {
    if (auto script = hair_script("hair_current", hair_scripts.hair_current)) return script(progress);
    return {};
  }
  vz::collect::JobLookup current_job() override {
    if (auto script = hair_script("current_job", hair_scripts.current_job)) return script();
    return {};
  }
  TextResult pick_reference(const std::string& job_id, std::optional<uint64_t> choice,
                            const vz::core::Sliders& look) override {
    if (auto script = hair_script("pick_reference", hair_scripts.pick_reference)) return script(job_id, choice, look);
    return {};
  }
  TextResult more_like(const std::string& job_id, uint64_t i, const std::optional<std::string>& direction) override {
    if (auto script = hair_script("more_like", hair_scripts.more_like)) return script(job_id, i, direction);
    return {};
  }
  std::expected<std::optional<collect::CoverageSummary>, std::string> coverage() override {
    note("coverage");
    std::lock_guard lock(mutex);
    return coverage_answer;
  }
  collect::FillAnswer select_now(const std::string& light) override {
    note("select_now");
    std::lock_guard lock(mutex);
    count_lights.push_back(light);
    return select_now_answer;
  }
  collect::FillAnswer fill_count(const std::string& light) override {
    note("fill_count");
    std::lock_guard lock(mutex);
    count_lights.push_back(light);
    return fill_count_answer;
  }
  std::expected<std::optional<vz::collect::Places>, std::string> places() override {
    note("places");
    std::lock_guard lock(mutex);
    return places_answer;
  }
  std::optional<PlaceRecord> place_none() override {
    note("place_none");
    return {};
  }
  std::expected<PlaceRecord, std::string> current_place() override {
    note("current_place");
    std::lock_guard lock(mutex);
    return current_place_answer;
  }
  std::vector<vz::collect::CallTimeEntry> calltime() override {
    note("calltime");
    std::lock_guard lock(mutex);
    return calltime_answer;
  }
  vz::collect::UploadStatus upload_status() override {
    note("upload_status");
    std::lock_guard lock(mutex);
    return upload_status_answer;
  }
  std::vector<vz::collect::LogEntry> collect_log() override {
    note("collect_log");
    std::lock_guard lock(mutex);
    return collect_log_answer;
  }
  std::optional<std::string> waiting_reason() override {
    note("waiting_reason");
    std::lock_guard lock(mutex);
    return waiting_reason_answer;
  }
  std::expected<vz::collect::CloudCopies, std::string> delete_recordings() override {
    note("delete_recordings");
    return vz::collect::CloudCopies::kNone;
  }
  TextResult eye_take_begin() override {
    note("eye_take_begin");
    std::lock_guard lock(mutex);
    return eye_take_begin_answer;
  }
  TextResult eye_take_mark(engine::SegKind kind, const std::optional<engine::DotPath>& dot,
                           const std::optional<std::array<float, 2>>& screen) override {
    note("eye_take_mark");
    std::lock_guard lock(mutex);
    eye_marks.push_back({kind, dot, screen});
    return eye_take_mark_answer;
  }
  void eye_take_pause() override { note("eye_take_pause"); }
  void eye_take_rewind(const std::string& word) override {
    note("eye_take_rewind");
    std::lock_guard lock(mutex);
    eye_rewinds.push_back(word);
  }
  std::expected<engine::EyeSummary, std::string> eye_take_end() override {
    note("eye_take_end");
    std::lock_guard lock(mutex);
    return eye_take_end_answer;
  }
  TextResult eye_take_keep(bool keep, std::function<bool()> in_call) override {
    note("eye_take_keep");
    std::lock_guard lock(mutex);
    eye_keeps.push_back(keep);
    eye_take_check = std::move(in_call);
    return eye_take_keep_answer;
  }
  void eye_take_discard() override { note("eye_take_discard"); }
  vz::backend::EyeStatus eye_status() override {
    note("eye_status");
    std::lock_guard lock(mutex);
    return eye_status_answer;
  }
  void refresh_eye_model() override { note("refresh_eye_model"); }
  void eye_train_if_needed(std::function<bool()>) override { note("eye_train_if_needed"); }
  TextResult delete_place(const std::string& id) override {
    note("delete_place");
    {
      std::lock_guard lock(mutex);
      deleted_places.push_back(id);
    }
    return answer(delete_place_answer, id);
  }
  std::vector<vz::collect::Still> stills_list() override {
    note("stills_list");
    std::lock_guard lock(mutex);
    return stills;
  }
  std::optional<std::vector<uint8_t>> still_picture(const std::string& name) override {
    note("still_picture");
    std::lock_guard lock(mutex);
    auto found = still_pictures.find(name);
    if (found == still_pictures.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> skipped_stills() override {
    note("skipped_stills");
    std::lock_guard lock(mutex);
    return skipped;
  }
  std::expected<uint32_t, std::string> moments(uint32_t count) override {
    note("moments");
    std::function<std::expected<uint32_t, std::string>(uint32_t)> script;
    {
      std::lock_guard lock(mutex);
      script = moments_answer;
    }
    if (script) return script(count);
    return 0;
  }
  std::optional<std::string> current_student() override {
    note("current_student");
    std::lock_guard lock(mutex);
    return hair_scripts.installed;
  }
  std::expected<std::optional<std::string>, std::string> check_look_model() override {
    if (auto script = hair_script("check_look_model", hair_scripts.newest)) return script();
    return {};
  }
  std::expected<vz::collect::LookAsked, std::string> ask_look(const vz::collect::LookRequest& request,
                                                              const std::optional<std::string>& upload) override {
    auto script = look_script("ask_look", look_scripts.ask_look, "");
    if (script) return script(request, upload);
    return {};
  }
  vz::collect::JobLookup look_job() override {
    auto script = look_script("look_job", look_scripts.look_job, "");
    if (script) return script();
    return {};
  }
  vz::collect::JobLookup job(const std::string& id) override {
    auto script = look_script("job", look_scripts.job, id);
    if (script) return script(id);
    return {};
  }
  TextResult cancel_job(const std::string& id) override {
    auto script = look_script("cancel_job", look_scripts.cancel_job, id);
    if (script) return script(id);
    return {};
  }
  TextResult delete_look(const std::string& id) override {
    auto script = look_script("delete_look", look_scripts.delete_look, id);
    if (script) return script(id);
    return {};
  }
  void delete_look_model(const std::string& folder) override {
    (void)look_script("delete_look_model", std::function<void()>{}, folder);
  }
  std::optional<std::filesystem::path> current_student_path() override {
    note("current_student_path");
    std::lock_guard lock(mutex);
    return look_scripts.installed;
  }
  std::expected<std::optional<std::filesystem::path>, std::string> refresh_look_model() override {
    auto script = look_script("refresh_look_model", look_scripts.refresh_look_model, "");
    if (script) return script();
    return {};
  }
  std::expected<std::optional<std::filesystem::path>, std::string> look_model(const std::string& job_id) override {
    auto script = look_script("look_model", look_scripts.look_model, job_id);
    if (script) return script(job_id);
    return {};
  }
  std::expected<vz::collect::NeedsSummary, std::string> needs(const std::string& kind,
                                                              const std::vector<std::string>& regions,
                                                              const std::string& words) override {
    auto script = look_script("needs", look_scripts.needs, kind);
    if (script) return script(kind, regions, words);
    return {};
  }
  std::expected<vz::collect::JobAnswer, std::string> redo_hair() override {
    if (auto script = hair_script("redo_hair", hair_scripts.redo_hair)) return script();
    return {};
  }
  std::optional<std::filesystem::path> recordings_dir_when_offline() override {
    note("recordings_dir_when_offline");
    std::lock_guard lock(mutex);
    return offline_dir;
  }
  std::shared_ptr<vz::collect::AiCloud> cloud_credentials() override {
    note("cloud_credentials");
    std::lock_guard lock(mutex);
    return ai_door;
  }
  std::shared_ptr<vz::collect::VoiceCloud> cloud_credentials_alt() override {
    note("cloud_credentials_alt");
    std::lock_guard lock(mutex);
    return voice_door;
  }
  void stop_recorder() override { note("stop_recorder"); }
  double unit_factor() override {
    note("unit_factor");
    return 1.0;
  }
  std::optional<vz::backend::RefusalReport> refusal_report() override {
    note("refusal_report");
    std::lock_guard lock(mutex);
    return refusal;
  }
  std::optional<vz::backend::UnusableReport> unusable_report() override {
    note("unusable_report");
    std::lock_guard lock(mutex);
    return unusable;
  }
  void set_recording_source(const std::string& source) override {
    note("set_recording_source");
    std::lock_guard lock(mutex);
    recording_sources.push_back(source);
  }
  bool quick_timers() override {
    note("quick_timers");
    return quick.load();
  }

  // The names of the calls so far, in order.
  std::vector<std::string> call_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const Call& call : log) names.push_back(call.name);
    return names;
  }

  // Latches: calls of a held operation wait inside the backend until it is released.
  void hold(const std::string& name) {
    std::lock_guard lock(mutex);
    held.push_back(name);
  }
  void release(const std::string& name) {
    {
      std::lock_guard lock(mutex);
      std::erase(held, name);
    }
    changed.notify_all();
  }
  // Blocks until `count` calls of `name` are waiting on its latch.
  void await_waiting(const std::string& name, int count = 1) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return std::ranges::count(waiting, name) >= count; });
  }

  // The look-job operations: each answers through its script (empty: an empty answer) and notes
  // "<name> <argument>" in look_calls.
  using ModelAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;
  struct LookScripts {
    std::function<std::expected<vz::collect::LookAsked, std::string>(const vz::collect::LookRequest&,
                                                                     const std::optional<std::string>&)>
        ask_look;
    std::function<vz::collect::JobLookup()> look_job;
    std::function<vz::collect::JobLookup(const std::string&)> job;
    std::function<TextResult(const std::string&)> cancel_job;
    std::function<TextResult(const std::string&)> delete_look;
    std::function<ModelAnswer()> refresh_look_model;
    std::function<ModelAnswer(const std::string&)> look_model;
    std::function<std::expected<vz::collect::NeedsSummary, std::string>(
        const std::string&, const std::vector<std::string>&, const std::string&)>
        needs;
    std::optional<std::filesystem::path> installed;  // current_student_path
  };
  LookScripts look_scripts;

  // The hair operations: each answers through its script (empty: an empty answer); the calls
  // join `log` by name.
  using HairModelAnswer = std::expected<std::optional<std::string>, std::string>;
  struct HairScripts {
    std::function<std::expected<std::string, std::string>(const vz::collect::HairProgress&)> hair_current;
    std::function<std::expected<vz::collect::JobAnswer, std::string>()> redo_hair;
    std::function<TextResult(const std::string&, std::optional<uint64_t>, const vz::core::Sliders&)> pick_reference;
    std::function<TextResult(const std::string&, uint64_t, const std::optional<std::string>&)> more_like;
    std::function<void()> remove_onboard_recordings;
    std::function<vz::collect::JobLookup()> current_job;
    std::function<HairModelAnswer()> newest;  // check_look_model: a newer hair model installed
    std::optional<std::string> installed;     // current_student: the hair model on disk
    std::function<TextResult(const std::filesystem::path&)> set_hair_model;
  };
  HairScripts hair_scripts;
  std::vector<std::filesystem::path> hair_models;  // what set_hair_model was handed, in order
  std::vector<std::string> look_calls;
  std::vector<std::string> look_calls_now() {
    std::lock_guard lock(mutex);
    return look_calls;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> held;
  std::vector<std::string> waiting;
  std::vector<Call> log;
  std::vector<Camera> camera_list;
  // The recorder operations of the guided recording.
  std::vector<std::pair<std::string, std::vector<Cue>>> shot_cues;
  std::optional<std::string> upload_detail_answer;
  FrameSink frame_sink;  // the last one handed over
  // The stills folder.
  std::vector<vz::collect::Still> stills;
  std::map<std::string, std::vector<uint8_t>> still_pictures;
  std::vector<std::string> skipped;
  std::function<std::expected<uint32_t, std::string>(uint32_t)> moments_answer;
  // Coverage and fill counts.
  std::expected<std::optional<collect::CoverageSummary>, std::string> coverage_answer;
  collect::FillAnswer select_now_answer, fill_count_answer;
  std::vector<std::string> count_lights;
  // The eye take's end and keep.
  TextResult eye_take_begin_answer;
  TextResult eye_take_mark_answer;
  struct EyeMark {
    engine::SegKind kind;
    std::optional<engine::DotPath> dot;
    std::optional<std::array<float, 2>> screen;
  };
  std::vector<EyeMark> eye_marks;
  std::vector<std::string> eye_rewinds;
  vz::backend::EyeStatus eye_status_answer;
  std::expected<engine::EyeSummary, std::string> eye_take_end_answer = engine::EyeSummary{};
  TextResult eye_take_keep_answer;
  std::vector<bool> eye_keeps;
  std::function<bool()> eye_take_check;
  std::vector<vz::collect::RecordingMode> recording_modes;
  std::vector<bool> shot_active_calls;
  std::atomic<bool> guided_waiting = false;
  std::optional<std::filesystem::path> offline_dir;  // recordings stay on this machine
  std::vector<bool> enabled_calls;
  std::vector<std::optional<std::string>> camera_choices;  // in call order
  std::function<TextResult(const std::optional<std::string>&)> select_camera_answer;
  std::vector<bool> window_open_calls;
  std::vector<std::pair<uint32_t, engine::PreviewCallback>> preview_sinks;
  std::vector<uint32_t> call_quality_calls;
  std::vector<vz::core::LookParams> look_params;
  std::vector<vz::core::LookParams> analysis_looks;
  std::vector<uint32_t> analysis_profiles;
  std::expected<FaceAnalysis, std::string> analysis_answer;
  std::vector<vz::core::LookParams> still_graph_looks;
  std::expected<std::optional<std::string>, std::string> still_graph_answer;
  std::vector<std::filesystem::path> face_models;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> face_model_answer;
  std::atomic<bool> is_signed_in = false;
  std::string user = "u1";
  std::function<TextResult(const std::string&)> send_code_answer;
  std::function<TextResult(const std::string&, const std::string&)> sign_in_answer;
  std::function<std::expected<vz::collect::Account, std::string>()> account_answer;
  std::function<TextResult(const std::string&)> set_born_answer;
  std::atomic<bool> mock = false;
  // The place, call time and upload status operations' answers.
  std::expected<std::optional<vz::collect::Places>, std::string> places_answer;
  std::expected<PlaceRecord, std::string> current_place_answer;
  std::vector<vz::collect::CallTimeEntry> calltime_answer;
  vz::collect::UploadStatus upload_status_answer;
  std::vector<vz::collect::LogEntry> collect_log_answer;
  std::optional<std::string> waiting_reason_answer;
  std::vector<std::string> deleted_places;
  std::function<TextResult(const std::string&)> delete_place_answer;
  std::shared_ptr<vz::collect::AiCloud> ai_door;  // the doors the backend hands out
  std::shared_ptr<vz::collect::VoiceCloud> voice_door;
  // What the recording and call operations answer, and what they were handed.
  engine::EngineHealth health_answer;
  vz::backend::MicPermission mic = vz::backend::MicPermission::kGranted;
  float onboard_progress_answer = 0.0f;
  std::atomic<bool> onboard_recordings = false;
  std::pair<bool, uint64_t> bytes_left{false, 0};
  std::optional<std::string> stopped_why;
  std::optional<std::string> recording_refused;  // every start answers it
  std::atomic<bool> is_cloud_ready = false;
  std::optional<vz::backend::RefusalReport> refusal;
  std::optional<vz::backend::UnusableReport> unusable;
  std::atomic<bool> quick = false;
  std::vector<bool> mic_recordings;
  std::vector<std::string> recording_sources;
  std::vector<std::vector<vz::collect::Call>> reported;
  std::function<TextResult(const std::vector<vz::collect::Call>&)> report_calls_answer;

 private:
  template <class Script, class... Args>
  TextResult answer(const Script& script, const Args&... args) {
    Script copy;
    {
      std::lock_guard lock(mutex);
      copy = script;
    }
    if (copy) return copy(args...);
    return {};
  }
  template <class Script>
  Script hair_script(const char* name, const Script& script) {
    note(name);
    std::lock_guard lock(mutex);
    return script;
  }
  template <class Script>
  Script look_script(const char* name, const Script& script, const std::string& arg) {
    note(name);
    std::lock_guard lock(mutex);
    look_calls.push_back(arg.empty() ? std::string(name) : std::string(name) + " " + arg);
    return script;
  }

  void note(const char* name) {
    std::unique_lock lock(mutex);
    log.push_back({name, std::this_thread::get_id()});
    if (std::ranges::find(held, name) == held.end()) return;
    waiting.emplace_back(name);
    changed.notify_all();
    changed.wait(lock, [&] { return std::ranges::find(held, name) == held.end(); });
    waiting.erase(std::ranges::find(waiting, name));
  }
};

class FakeShell final : public ShellPort {
 public:
  std::expected<void, std::string> emit(const std::string& event, const std::string& text) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, text);
    if (emit_error) return std::unexpected(*emit_error);
    return {};
  }
  void post_main(vz::core::MainQueue::Task task) override { queue.post(std::move(task)); }
  std::expected<void, std::string> build_menu(const StateSnapshot&) override {
    std::lock_guard lock(mutex);
    ++menus;
    if (menu_error) return std::unexpected(*menu_error);
    return {};
  }
  void apply_compact() override {
    std::lock_guard lock(mutex);
    ++compact_applied;
    events_at_compact.push_back(events.size());
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<std::string> emit_error;
  std::optional<std::string> menu_error;
  int menus = 0;
  int compact_applied = 0;
  std::vector<std::size_t> events_at_compact;
  vz::core::ManualMainQueue queue;
};

// A clock the test moves by hand; the store's writer sleeps until it moves.
class ManualStoreClock final : public StoreClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    {
      std::lock_guard own(mutex_);
      waiting_deadline_ = deadline;
      last_seen_ = now_;
      ++waits_;
    }
    waiting_.notify_all();
    wake.wait(lock);
  }
  // Moves time on and wakes the writer.
  void advance(std::chrono::nanoseconds by, Store& store) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    store.wake_writer();
  }
  // Blocks until the writer has started its n-th timed wait.
  void await_waits(int n) {
    std::unique_lock lock(mutex_);
    waiting_.wait(lock, [&] { return waits_ >= n; });
  }
  // Blocks until the writer went to sleep after reading a time of at least `t`.
  void await_wait_seeing(TimePoint t) {
    std::unique_lock lock(mutex_);
    waiting_.wait(lock, [&] { return waits_ > 0 && last_seen_ >= t; });
  }
  int waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable waiting_;
  TimePoint now_{};
  TimePoint waiting_deadline_{};
  TimePoint last_seen_{};
  int waits_ = 0;
};

}  // namespace vz::app::test
