#pragma once
// An App on FakeBackend for the look-job workers: the waits recorded instead of slept, the clock
// in the test's hands, the English catalogue, and a fake notify-send first on PATH that writes
// each run's arguments, one per line in brackets, to notify.log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/capture.h"
#include "vz/app/state/language.h"
#include "vz/app/looks/look_jobs.h"
#include "vz/core/fluent.h"
#include "vz/test/temp_dir.h"

namespace vz::app::test {

namespace fs = std::filesystem;

struct LookJobsFixture : CmdFixture {
  vz::test::TempDir bin;
  std::string old_path;
  std::mutex waits_mutex;
  std::vector<std::chrono::milliseconds> waits;
  std::optional<std::uint64_t> clock = 1'000'000;

  void SetUp() override {
    CmdFixture::SetUp();
    handle->app->deletes = handle->deletes;
    vz::core::set_catalog(build_catalog("en"));
    set_look_timers({[this](std::chrono::milliseconds wait) {
                       std::lock_guard lock(waits_mutex);
                       waits.push_back(wait);
                     },
                     [this] { return clock; }});
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    install_notifier(true);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    set_look_timers({});
  }

  // With `present`, PATH starts with a folder holding the fake notifier; without, it holds only
  // an empty folder.
  void install_notifier(bool present) {
    const fs::path script = bin.path() / "notify-send";
    if (present) {
      vz::test::write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" +
                                       (dir.path() / "notify.log").string() + "'\necho >> '" +
                                       (dir.path() / "notify.log").string() + "'\n");
      fs::permissions(script, fs::perms::owner_all);
      setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
    } else {
      fs::remove(script);
      setenv("PATH", bin.path().c_str(), 1);
    }
  }

  // The notifier's whole lines once `count` have arrived (or after 5 s); a line the notifier is
  // still writing doesn't count.
  std::vector<std::string> notified(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::ifstream in(dir.path() / "notify.log");
      for (std::string line; std::getline(in, line);) {
        if (in.eof()) break;  // no line break yet
        lines.push_back(line);
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  const std::shared_ptr<App>& app() { return handle->app; }

  static ShapeJob record(std::string id, JobStep step, std::optional<std::string> look = std::nullopt,
                         std::optional<std::string> job_id = std::nullopt) {
    ShapeJob job;
    job.id = std::move(id);
    job.step = step;
    job.look = std::move(look);
    if (job_id) {
      Job j;
      j.job_id = *job_id;
      j.state = "queued";
      job.job = j;
    }
    return job;
  }
  void add(ShapeJob job) {
    edit([&](AppState& s) { s.shape.jobs.push_back(std::move(job)); });
  }
  // Adds a look with these values.
  void add_look(const std::string& id, Sliders values = {}) {
    edit([&](AppState& s) { s.looks.push_back(Look{id, id, std::move(values), std::nullopt}); });
  }
  void show_look(const std::string& id) {
    edit([&](AppState& s) { ASSERT_TRUE(select_look(s.looks, s.look_id, s.values, s.history, id).has_value()); });
  }
  const ShapeJob* find(const AppState& s, const std::string& id) {
    for (const ShapeJob& job : s.shape.jobs) {
      if (job.id == id) return &job;
    }
    return nullptr;
  }
  std::size_t sleeps() {
    std::lock_guard lock(waits_mutex);
    return waits.size();
  }

  static vz::collect::JobStatus status(std::string job_id, std::string state,
                                       std::optional<std::string> message = std::nullopt) {
    vz::collect::JobStatus s;
    s.job_id = std::move(job_id);
    s.state = std::move(state);
    s.message = std::move(message);
    return s;
  }
};

}  // namespace vz::app::test
