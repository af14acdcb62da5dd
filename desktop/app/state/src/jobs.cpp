#include "vz/app/state/jobs.h"

#include "vz/app/state/chat_store.h"
#include "vz/app/state/json_out.h"
#include "vz/collect/recorder/delete_recordings.h"
#include "vz/core/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>

namespace vz::app {
namespace {

using vz::core::describe_json;
using vz::core::RecordReader;

constexpr std::array<std::string_view, 8> kHairWords = {"idle",      "nextCall", "recording",   "guided",
                                                        "uploading", "job",      "downloading", "failed"};
constexpr std::array<std::string_view, 6> kJobWords = {"idle", "sending", "recording", "job", "downloading", "failed"};

template <std::size_t N>
std::string expected_words(const std::array<std::string_view, N>& words) {
  std::string text = "expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) text += ", ";
    text += "`" + std::string(words[i]) + "`";
  }
  return text;
}

// Reads a step word into `out`; the error names the word and the accepted ones.
template <typename Step, std::size_t N>
RecordReader::ValueReader step_reader(Step& out, const std::array<std::string_view, N>& words) {
  return [&out, &words](const Json& value) -> std::expected<void, vz::core::Error> {
    if (!value.is_string()) {
      return vz::core::fail("invalid type: " + describe_json(value) + ", expected a step word");
    }
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (words[i] == text) {
        out = static_cast<Step>(i);
        return {};
      }
    }
    return vz::core::fail("unknown variant `" + text + "`, " + expected_words(words));
  };
}

using vz::core::JsonStream;

bool valid_path(const std::optional<std::string>& path) { return !path || vz::core::is_valid_utf8(*path); }

RecordReader::ValueReader making_for_reader(std::optional<MakingFor>& out) {
  return [&out](const Json& value) -> std::expected<void, vz::core::Error> {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    if (!value.is_array() || value.size() != 2) {
      return vz::core::fail("invalid value: " + describe_json(value) + ", expected null or a pair");
    }
    MakingFor pair;
    if (auto e = vz::core::read_json_value(value[0], pair.first); !e) return e;
    if (auto e = vz::core::read_json_value(value[1], pair.second); !e) return e;
    out = pair;
    return {};
  };
}

void read_target(RecordReader& r, Target& t) {
  r.optional("png_path", t.png_path);
  r.optional("words", t.words);
  r.optional("regions", t.regions);
  r.optional("crop", t.crop);
  r.optional_each("transforms", [&](RecordReader& item) {
    LookTransform transform;
    item.required("id", transform.id).required("amount", transform.amount);
    t.transforms.push_back(std::move(transform));
  });
  r.optional_each("approved", [&](RecordReader& item) {
    Approved approved;
    item.required("png_path", approved.png_path);
    item.optional("window", approved.window);
    item.optional("cells", approved.cells);
    item.optional("light", approved.light);
    t.approved.push_back(std::move(approved));
  });
}

bool target_writable(const Target& t) {
  if (!valid_path(t.png_path)) return false;
  for (const auto& a : t.approved) {
    if (!vz::core::is_valid_utf8(a.png_path)) return false;
  }
  return true;
}

void write_target(JsonStream& out, const Target& t) {
  out.begin_object();
  out.key("png_path").value(t.png_path);
  out.key("words").value(t.words);
  out.key("regions");
  write_texts(out, t.regions);
  out.key("crop").value(t.crop);
  out.key("transforms").begin_array();
  for (const auto& transform : t.transforms) {
    out.begin_object().key("id").value(transform.id).key("amount").value(transform.amount);
    out.end_object();
  }
  out.end_array();
  if (!t.approved.empty()) {
    out.key("approved").begin_array();
    for (const auto& a : t.approved) {
      out.begin_object();
      out.key("png_path").value(a.png_path);
      out.key("window").value(a.window);
      out.key("cells");
      write_texts(out, a.cells);
      out.key("light").value(a.light);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

void read_optional_target(RecordReader& r, std::optional<Target>& out) {
  r.optional_record("target", [&](RecordReader& t) {
    out.emplace();
    read_target(t, *out);
  });
}

std::atomic<std::uint64_t> job_counter{0};

}  // namespace

std::string_view hair_step_word(HairStep step) { return kHairWords[static_cast<std::size_t>(step)]; }
std::string_view job_step_word(JobStep step) { return kJobWords[static_cast<std::size_t>(step)]; }

std::string new_job_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) ms = 0;
  std::uint64_t n = job_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return "lj-" + std::to_string(ms) + "-" + std::to_string(n);
}

void write_job(JsonStream& out, const Job& job) {
  out.begin_object();
  out.key("jobId").value(job.job_id);
  out.key("state").value(job.state);
  out.key("progress").value_f32(job.progress);
  out.key("etaS").value_f32(job.eta_s);
  out.key("message").value(job.message);
  out.key("references");
  write_texts(out, job.references);
  out.key("round").value(job.round);
  out.key("canMore").value(job.can_more);
  out.end_object();
}

void write_hair(JsonStream& out, const Hair& hair) {
  out.begin_object();
  out.key("model").value(hair.model);
  out.key("step").value(hair_step_word(hair.step));
  out.key("recordedS").value(hair.recorded_s);
  out.key("now").value(hair.now);
  out.key("upload").value_f32(hair.upload);
  out.key("job");
  write_or_null(out, hair.job, write_job);
  out.key("error").value(hair.error);
  out.key("minS").value(hair.min_s);
  out.key("maxS").value(hair.max_s);
  out.key("tiles").begin_array();
  for (const auto& tile : hair.tiles) out.value(tile);
  out.end_array();
  out.key("sending").value_f32(hair.sending);
  out.key("adhoc");
  write_or_null(out, hair.adhoc, write_texts);
  out.key("adhocSeen").value(hair.adhoc_seen);
  out.key("modelSince").value(hair.model_since);
  out.key("lostFades").value(hair.lost_fades);
  out.end_object();
}

void read_hair(RecordReader& r, Hair& hair) {
  r.optional("model", hair.model);
  r.optional_with("step", step_reader(hair.step, kHairWords));
  // A non-finite length is written as null; it reads back as no recording rather than
  // rejecting the whole file.
  r.optional_with("recordedS", [&hair](const Json& value) -> std::expected<void, vz::core::Error> {
    if (value.is_null()) {
      hair.recorded_s = 0.0;
      return {};
    }
    return vz::core::read_json_value(value, hair.recorded_s);
  });
  r.optional("now", hair.now);
  r.optional("adhoc", hair.adhoc);
  r.optional("adhocSeen", hair.adhoc_seen);
  r.optional("modelSince", hair.model_since);
  r.optional("lostFades", hair.lost_fades);
}

bool shape_writable(const SavedShape& shape) {
  for (const auto& job : shape.jobs) {
    if (job.target && !target_writable(*job.target)) return false;
  }
  return true;
}

void write_shape(JsonStream& out, const SavedShape& shape) {
  out.begin_object();
  out.key("model").value(shape.model);
  out.key("fresh").value(shape.fresh);
  out.key("jobs").begin_array();
  for (const auto& job : shape.jobs) {
    out.begin_object();
    out.key("id").value(job.id);
    out.key("step").value(job_step_word(job.step));
    out.key("target");
    write_or_null(out, job.target, write_target);
    out.key("upload_id").value(job.upload_id);
    out.key("job_id").value(job.job_id);
    out.key("look").value(job.look);
    out.key("making_for");
    write_or_null(out, job.making_for, write_pair<MakingFor::first_type, MakingFor::second_type>);
    out.key("short");
    write_texts(out, job.short_bins);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void read_shape(RecordReader& r, SavedShape& shape) {
  r.optional("model", shape.model);
  r.optional("fresh", shape.fresh);
  r.optional_each("jobs", [&](RecordReader& item) {
    SavedJob job;
    item.optional("id", job.id);
    item.optional_with("step", step_reader(job.step, kJobWords));
    read_optional_target(item, job.target);
    item.optional("upload_id", job.upload_id);
    item.optional("job_id", job.job_id);
    item.optional("look", job.look);
    item.optional_with("making_for", making_for_reader(job.making_for));
    item.optional("short", job.short_bins);
    shape.jobs.push_back(std::move(job));
  });
  r.optional_with("step", step_reader(shape.legacy_step, kJobWords));
  read_optional_target(r, shape.legacy_target);
  r.optional("upload_id", shape.legacy_upload_id);
  r.optional("look", shape.legacy_look);
  r.optional("short", shape.legacy_short);
}

namespace {

std::optional<ShapeJob> live_job(const SavedJob& saved) {
  ShapeJob job;
  switch (saved.step) {
    case JobStep::kIdle:
    case JobStep::kFailed: return std::nullopt;
    case JobStep::kSending:
    case JobStep::kRecording:
      if (!saved.target) return std::nullopt;
      job.step = saved.step;
      break;
    case JobStep::kJob:
    case JobStep::kDownloading:
      job.step = JobStep::kJob;
      if (saved.job_id) job.job = queued_job(*saved.job_id);
      break;
  }
  job.id = saved.id.empty() ? new_job_id() : saved.id;
  job.target = saved.target;
  job.upload_id = saved.upload_id;
  job.look = saved.look;
  job.making_for = saved.making_for;
  job.short_bins = saved.short_bins;
  return job;
}

bool resumable(JobStep step) {
  return step == JobStep::kSending || step == JobStep::kRecording || step == JobStep::kJob ||
         step == JobStep::kDownloading;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The data folder without a trailing separator, so that a picture's parent compares equal to it.
fs::path folder_form(const fs::path& data) {
  fs::path folder = data.lexically_normal();
  return folder.has_filename() ? folder : folder.parent_path();
}

// Paths are compared as written, with no normalising: the app writes them exactly in these forms,
// and a "." or ".." anywhere makes a parent differ.
bool is_look_target_in(const fs::path& picture, const fs::path& folder) {
  return picture.parent_path() == folder && vz::collect::is_look_target_picture(picture.filename().native());
}

bool is_approval_picture_in(const fs::path& picture, const fs::path& folder) {
  const fs::path approve = picture.parent_path();
  const fs::path chat = approve.parent_path();
  const std::string chat_name = chat.filename().native();
  return approve.filename() == "approve" && chat.parent_path() == folder / "chats" && !chat_name.empty() &&
         file_safe_id(chat_name) == chat_name && chat_file(approve, picture.filename().native()).has_value();
}

bool drop_foreign(std::optional<Target>& target, const fs::path& data) {
  if (!target || target_pictures_in(*target, data)) return false;
  target.reset();
  return true;
}

}  // namespace

bool target_pictures_in(const Target& target, const fs::path& data) {
  const fs::path folder = folder_form(data);
  if (folder.empty()) return false;
  if (target.png_path && !is_look_target_in(fs::path(*target.png_path), folder)) return false;
  return std::ranges::all_of(target.approved,
                             [&](const Approved& a) { return is_approval_picture_in(fs::path(a.png_path), folder); });
}

void drop_foreign_targets(SavedShape& shape, const fs::path& data) {
  std::size_t dropped = 0;
  for (SavedJob& job : shape.jobs) dropped += drop_foreign(job.target, data) ? 1 : 0;
  dropped += drop_foreign(shape.legacy_target, data) ? 1 : 0;
  if (dropped == 0) return;
  vz::core::log_line(vz::core::kAppLog, "ignoring " + std::to_string(dropped) +
                                            " look job target(s) in settings.json naming a file that isn't "
                                            "the app's own picture");
}

Job queued_job(std::string job_id) {
  Job job;
  job.job_id = std::move(job_id);
  job.state = "queued";
  return job;
}

Job queued_hair_job(std::string job_id) {
  Job job = queued_job(std::move(job_id));
  job.can_more = true;
  return job;
}

std::vector<ShapeJob> live_jobs(const SavedShape& saved) {
  std::vector<ShapeJob> jobs;
  for (const auto& job : saved.jobs) {
    if (auto live = live_job(job)) jobs.push_back(std::move(*live));
  }
  if (jobs.empty() && resumable(saved.legacy_step)) {
    SavedJob legacy;
    legacy.step = saved.legacy_step;
    legacy.target = saved.legacy_target;
    legacy.upload_id = saved.legacy_upload_id;
    legacy.look = saved.legacy_look;
    legacy.short_bins = saved.legacy_short;
    if (auto live = live_job(legacy)) jobs.push_back(std::move(*live));
  }
  return jobs;
}

SavedShape saved_shape(const Shape& shape) {
  SavedShape out;
  out.model = shape.model;
  out.fresh = shape.fresh;
  for (const auto& job : shape.jobs) {
    if (!resumable(job.step)) continue;
    SavedJob saved;
    saved.id = job.id;
    saved.step = job.step;
    saved.target = job.target;
    saved.upload_id = job.upload_id;
    if (job.job) saved.job_id = job.job->job_id;
    saved.look = job.look;
    saved.making_for = job.making_for;
    saved.short_bins = job.short_bins;
    out.jobs.push_back(std::move(saved));
  }
  return out;
}

}  // namespace vz::app
