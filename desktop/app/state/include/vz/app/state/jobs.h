#pragma once
// The hair-model job and the face-model jobs as the app state keeps them, and their stored forms
// inside settings.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/json.h"

namespace vz::app {

using vz::core::Json;

enum class HairStep : std::uint8_t { kIdle, kNextCall, kRecording, kGuided, kUploading, kJob, kDownloading, kFailed };
enum class JobStep : std::uint8_t { kIdle, kSending, kRecording, kJob, kDownloading, kFailed };

std::string_view hair_step_word(HairStep step);
std::string_view job_step_word(JobStep step);

// The service's description of a training job.
struct Job {
  std::string job_id;
  std::string state;
  float progress = 0.0f;
  std::optional<float> eta_s;
  std::optional<std::string> message;
  std::vector<std::string> references;
  std::uint32_t round = 0;
  bool can_more = false;
  bool operator==(const Job&) const = default;
};

struct Hair {
  bool model = false;
  HairStep step = HairStep::kIdle;
  double recorded_s = 0.0;
  bool now = false;
  std::optional<float> upload;
  std::optional<Job> job;
  std::optional<std::string> error;
  double min_s = 0.0;
  double max_s = 0.0;
  std::vector<std::optional<std::string>> tiles;
  std::optional<float> sending;
  std::optional<std::vector<std::string>> adhoc;
  bool adhoc_seen = false;
  std::optional<std::uint64_t> model_since;
  std::uint32_t lost_fades = 0;
  bool operator==(const Hair&) const = default;
};

struct LookTransform {
  std::string id;
  std::int32_t amount = 0;
  bool operator==(const LookTransform&) const = default;
};

struct Approved {
  std::string png_path;
  std::optional<std::string> window;
  std::vector<std::string> cells;
  std::optional<std::string> light;
  bool operator==(const Approved&) const = default;
};

struct Target {
  std::optional<std::string> png_path;
  std::string words;
  std::vector<std::string> regions;
  Json crop;  // any value, kept as it came
  std::vector<LookTransform> transforms;
  std::vector<Approved> approved;
  bool operator==(const Target&) const = default;
};

// Chat round and the number of the picture kept in it.
using MakingFor = std::pair<std::uint32_t, std::uint64_t>;

// One face-model job as stored in settings.json.
struct SavedJob {
  std::string id;
  JobStep step = JobStep::kIdle;
  std::optional<Target> target;
  std::optional<std::string> upload_id;
  std::optional<std::string> job_id;
  std::optional<std::string> look;
  std::optional<MakingFor> making_for;
  std::vector<std::string> short_bins;  // "short"
  bool operator==(const SavedJob&) const = default;
};

// The stored `shape` record, with the single job of older files.
struct SavedShape {
  bool model = false;
  bool fresh = false;
  std::vector<SavedJob> jobs;
  JobStep legacy_step = JobStep::kIdle;
  std::optional<Target> legacy_target;
  std::optional<std::string> legacy_upload_id;
  std::optional<std::string> legacy_look;
  std::vector<std::string> legacy_short;
  bool operator==(const SavedShape&) const = default;
};

// One live face-model job in the app state.
struct ShapeJob {
  std::string id;
  JobStep step = JobStep::kIdle;
  std::optional<Job> job;  // the service's state; its job id is the one stored
  std::optional<std::string> error;
  std::optional<std::string> look;
  std::optional<MakingFor> making_for;
  std::vector<std::string> short_bins;
  std::optional<std::string> note;
  std::optional<Target> target;
  std::optional<std::string> upload_id;
  bool operator==(const ShapeJob&) const = default;
};

struct Shape {
  bool model = false;
  bool fresh = false;
  std::vector<ShapeJob> jobs;
  bool operator==(const Shape&) const = default;
};

// A service job just started (or resumed after a restart): "queued", nothing known yet.
Job queued_job(std::string job_id);
// A hair job the service has just started: "queued", nothing known yet, more references allowed.
Job queued_hair_job(std::string job_id);

// "lj-{ms since 1970}-{n}", n a process-wide counter from 1.
std::string new_job_id();

// Saved jobs in file order become live jobs (steps that can't resume are dropped); the older
// single job is used when no job of the list is left.
std::vector<ShapeJob> live_jobs(const SavedShape& saved);

// A target names the pictures that the look request uploads. Only pictures the app keeps for a
// look job in the data folder `data` count: a look-target picture directly in it, or a picture of
// a chat's approval folder (chats/<chat folder>/approve/<name>, the name as chat_file takes it).
bool target_pictures_in(const Target& target, const std::filesystem::path& data);
// Drops each saved target (and the older single job's) that names any other file, with a log
// line: a job that still needs its target is then not restored, one the service runs carries on.
void drop_foreign_targets(SavedShape& shape, const std::filesystem::path& data);

// The jobs worth storing: those still sending, recording, waiting for or downloading a model.
SavedShape saved_shape(const Shape& shape);

// Stored forms (also the snapshot's forms of the service job and the hair record).
void write_job(vz::core::JsonStream& out, const Job& job);
void write_hair(vz::core::JsonStream& out, const Hair& hair);
// A shape can't be written when a picture path is not valid UTF-8.
bool shape_writable(const SavedShape& shape);
void write_shape(vz::core::JsonStream& out, const SavedShape& shape);

// Readers for use inside settings.json's reader.
void read_hair(vz::core::RecordReader& r, Hair& hair);
void read_shape(vz::core::RecordReader& r, SavedShape& shape);

}  // namespace vz::app
