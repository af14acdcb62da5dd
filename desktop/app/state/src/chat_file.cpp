// chat.json: the compact writer and the strict reader.
#include "vz/app/state/chat_file.h"

#include <utility>

namespace vz::app {

using vz::core::Json;
using vz::core::JsonStream;

bool Round::has_picture(std::uint64_t i) const { return i >= 1 && i <= pics.size() && pics[i - 1].has_value(); }

bool Round::has_valid_kept() const { return crop && kept && has_picture(*kept); }

// ---- writing ---------------------------------------------------------------------------------

namespace {

void write_opt_text(JsonStream& out, const std::optional<std::string>& text) {
  if (text) {
    out.value(*text);
  } else {
    out.value(nullptr);
  }
}

void write_pair(JsonStream& out, const PicturePair& pair) {
  out.begin_array();
  write_opt_text(out, pair[0]);
  write_opt_text(out, pair[1]);
  out.end_array();
}

void write_round_index(JsonStream& out, const std::optional<RoundIndex>& at) {
  if (!at) {
    out.value(nullptr);
    return;
  }
  out.begin_array().value(at->first).value(at->second).end_array();
}

void write_transforms(JsonStream& out, const std::vector<Transform>& list) {
  out.begin_array();
  for (const Transform& t : list) write_transform(out, t);
  out.end_array();
}

// The fourteen keys of a round, without braces: the current round stands inline in the chat.
void write_round_keys(JsonStream& out, const Round& r) {
  out.key("round").value(r.round).key("after").value(r.after);
  out.key("crop");
  write_opt_text(out, r.crop);
  out.key("at").value(r.at);
  out.key("pics").begin_array();
  for (const auto& pic : r.pics) write_opt_text(out, pic);
  out.end_array();
  out.key("turns");
  write_pair(out, r.turns);
  out.key("sides").begin_array();
  for (const PicturePair& pair : r.sides) write_pair(out, pair);
  out.end_array();
  out.key("list");
  write_transforms(out, r.list);
  out.key("desc").begin_array().value(r.desc[0]).value(r.desc[1]).end_array();
  out.key("from");
  write_opt_text(out, r.from);
  out.key("from_list");
  write_transforms(out, r.from_list);
  out.key("kept").value(r.kept).key("base").value(r.base).key("back").value(r.back);
}

void write_voice_round(JsonStream& out, const VoiceRound& v) {
  out.begin_object();
  out.key("round").value(v.round).key("after").value(v.after);
  out.key("brief").value(v.brief).key("name").value(v.name);
  out.key("from");
  write_round_index(out, v.from);
  out.key("samples").begin_array();
  for (const Sample& s : v.samples) {
    out.begin_object().key("file").value(s.file).key("bars").begin_array();
    for (std::uint8_t bar : s.bars) out.value(std::uint32_t{bar});
    out.end_array().key("recipe").value(s.recipe).end_object();
  }
  out.end_array();
  out.key("failed");
  write_opt_text(out, v.failed);
  out.key("picked").value(v.picked);
  out.key("voice");
  write_opt_text(out, v.voice);
  out.key("job");
  write_opt_text(out, v.job);
  out.key("until").value(v.until).key("asked").value(v.asked).key("asks").value(v.asks);
  out.end_object();
}

}  // namespace

void write_msg(JsonStream& out, const Msg& msg) {
  out.begin_object();
  out.key("who").value(msg.who == Msg::Who::kHer ? "her" : "us").key("text").value(msg.text);
  if (msg.pic) out.key("pic").value(*msg.pic);
  if (msg.err) out.key("err").value(true);
  out.end_object();
}

void write_transform(JsonStream& out, const Transform& t) {
  out.begin_object();
  out.key("id").value(t.id).key("amount").value(t.amount).key("text").value(t.text);
  out.key("region").value(t.region);
  out.end_object();
}

std::string write_chat_json(const Chat& chat) {
  JsonStream out(JsonStream::Form::kCompact);
  out.begin_object();
  out.key("messages").begin_array();
  for (const Msg& m : chat.messages) write_msg(out, m);
  out.end_array();
  out.key("transforms");
  write_transforms(out, chat.transforms);
  out.key("picture").value(chat.picture).key("other").value(chat.other);
  write_round_keys(out, chat.current);
  out.key("past").begin_array();
  for (const Round& r : chat.past) {
    out.begin_object();
    write_round_keys(out, r);
    out.end_object();
  }
  out.end_array();
  out.key("chosen").value(chat.chosen).key("stale").value(chat.stale);
  out.key("resides").value(chat.resides).key("seq").value(chat.seq);
  out.key("making").value(chat.making).key("last_send").value(chat.last_send);
  out.key("voice_rounds").begin_array();
  for (const VoiceRound& v : chat.voice_rounds) write_voice_round(out, v);
  out.end_array();
  out.key("vseq").value(chat.vseq);
  out.key("filters").begin_array();
  for (const Filter& f : chat.filters) {
    out.begin_object().key("round").value(f.round).key("i").value(f.i);
    out.key("model").value(f.model).end_object();
  }
  out.end_array();
  out.key("live");
  write_round_index(out, chat.live);
  out.key("making_for");
  write_round_index(out, chat.making_for);
  if (!chat.replaced.empty()) {
    out.key("replaced").begin_array();
    for (const std::string& model : chat.replaced) out.value(model);
    out.end_array();
  }
  out.end_object();
  return std::move(out).take();
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

using Error = std::optional<std::string>;

Error error_of(std::expected<void, vz::core::Error> read) {
  if (read) return std::nullopt;
  return std::move(read.error().message);
}

Error read(const Json& v, std::string& out) { return error_of(vz::core::read_json_value(v, out)); }
Error read(const Json& v, bool& out) { return error_of(vz::core::read_json_value(v, out)); }
Error read(const Json& v, std::uint32_t& out) { return error_of(vz::core::read_json_value(v, out)); }
Error read(const Json& v, std::uint64_t& out) { return error_of(vz::core::read_json_value(v, out)); }
Error read(const Json& v, std::int32_t& out) { return error_of(vz::core::read_json_value(v, out)); }
Error read(const Json& v, Json& out) {
  out = v;
  return std::nullopt;
}

Error read(const Json& v, std::uint8_t& out) {
  std::uint32_t wide = 0;
  if (Error e = read(v, wide)) return e;
  if (wide > 255) return "invalid value: integer `" + std::to_string(wide) + "`, expected 0..255";
  out = static_cast<std::uint8_t>(wide);
  return std::nullopt;
}

Error read(const Json& v, Transform& out);
Error read(const Json& v, Msg& out);
Error read(const Json& v, Round& out);
Error read(const Json& v, Sample& out);
Error read(const Json& v, VoiceRound& out);
Error read(const Json& v, Filter& out);
Error read(const Json& v, RoundIndex& out);
template <class T>
Error read(const Json& v, std::optional<T>& out);
template <class T>
Error read(const Json& v, std::vector<T>& out);
template <class T, std::size_t N>
Error read(const Json& v, std::array<T, N>& out);

template <class T>
Error read(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T value{};
  if (Error e = read(v, value)) return e;
  out = std::move(value);
  return std::nullopt;
}

template <class T>
Error read(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return "invalid type: " + vz::core::describe_json(v) + ", expected a sequence";
  std::vector<T> items(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (Error e = read(v[i], items[i])) return "[" + std::to_string(i) + "]: " + *e;
  }
  out = std::move(items);
  return std::nullopt;
}

// A JSON array of exactly N values.
template <class T, std::size_t N>
Error read(const Json& v, std::array<T, N>& out) {
  if (!v.is_array()) return "invalid type: " + vz::core::describe_json(v) + ", expected a pair";
  if (v.size() != N) return "invalid length " + std::to_string(v.size()) + ", expected a pair";
  std::array<T, N> items{};
  for (std::size_t i = 0; i < N; ++i) {
    if (Error e = read(v[i], items[i])) return "[" + std::to_string(i) + "]: " + *e;
  }
  out = std::move(items);
  return std::nullopt;
}

Error read(const Json& v, RoundIndex& out) {
  if (!v.is_array() || v.size() != 2) {
    return "invalid value: " + vz::core::describe_json(v) + ", expected [round, index]";
  }
  RoundIndex pair;
  if (Error e = read(v[0], pair.first)) return "[0]: " + *e;
  if (Error e = read(v[1], pair.second)) return "[1]: " + *e;
  out = pair;
  return std::nullopt;
}

// Reads `value` into `out` when `key` is `name`; true when it was this field.
template <class T>
bool field(std::string_view key, std::string_view name, const Json& value, T& out, Error& error) {
  if (key != name) return false;
  error = read(value, out);
  return true;
}

Error not_object(const Json& v) { return "invalid type: " + vz::core::describe_json(v) + ", expected a map"; }

Error at_key(std::string_view key, const Error& e) {
  if (!e) return std::nullopt;
  return "`" + std::string(key) + "`: " + *e;
}

bool round_field(std::string_view k, const Json& v, Round& r, Error& e) {
  return field(k, "round", v, r.round, e) || field(k, "after", v, r.after, e) || field(k, "crop", v, r.crop, e) ||
         field(k, "at", v, r.at, e) || field(k, "pics", v, r.pics, e) || field(k, "turns", v, r.turns, e) ||
         field(k, "sides", v, r.sides, e) || field(k, "list", v, r.list, e) || field(k, "desc", v, r.desc, e) ||
         field(k, "from", v, r.from, e) || field(k, "from_list", v, r.from_list, e) || field(k, "kept", v, r.kept, e) ||
         field(k, "base", v, r.base, e) || field(k, "back", v, r.back, e);
}

Error read(const Json& v, Transform& out) {
  if (!v.is_object()) return not_object(v);
  Transform t;
  bool id = false, amount = false, text = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    Error e;
    if (field(k, "id", *it, t.id, e))
      id = true;
    else if (field(k, "amount", *it, t.amount, e))
      amount = true;
    else if (field(k, "text", *it, t.text, e))
      text = true;
    else
      field(k, "region", *it, t.region, e);
    if (e) return at_key(k, e);
  }
  if (!id) return "missing field `id`";
  if (!amount) return "missing field `amount`";
  if (!text) return "missing field `text`";
  out = std::move(t);
  return std::nullopt;
}

Error read(const Json& v, Msg& out) {
  if (!v.is_object()) return not_object(v);
  Msg m;
  bool who = false, text = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    Error e;
    if (k == "who") {
      who = true;
      if (*it == "her")
        m.who = Msg::Who::kHer;
      else if (*it == "us")
        m.who = Msg::Who::kUs;
      else
        e = "unknown variant " + vz::core::describe_json(*it) + ", expected `her` or `us`";
    } else if (field(k, "text", *it, m.text, e)) {
      text = true;
    } else if (!field(k, "pic", *it, m.pic, e)) {
      field(k, "err", *it, m.err, e);
    }
    // "pic" holds a string when present: null is not one of its forms.
    if (!e && k == "pic" && it->is_null()) e = "invalid type: null, expected a string";
    if (e) return at_key(k, e);
  }
  if (!who) return "missing field `who`";
  if (!text) return "missing field `text`";
  out = std::move(m);
  return std::nullopt;
}

Error read(const Json& v, Round& out) {
  if (!v.is_object()) return not_object(v);
  Round r;
  for (auto it = v.begin(); it != v.end(); ++it) {
    Error e;
    round_field(it.key(), *it, r, e);
    if (e) return at_key(it.key(), e);
  }
  out = std::move(r);
  return std::nullopt;
}

Error read(const Json& v, Sample& out) {
  if (!v.is_object()) return not_object(v);
  Sample s;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    Error e;
    if (!field(k, "file", *it, s.file, e) && !field(k, "bars", *it, s.bars, e) && k == "recipe") {
      if (!it->is_object())
        e = not_object(*it);
      else
        s.recipe = *it;
    }
    if (e) return at_key(k, e);
  }
  out = std::move(s);
  return std::nullopt;
}

Error read(const Json& v, VoiceRound& out) {
  if (!v.is_object()) return not_object(v);
  VoiceRound r;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    Error e;
    field(k, "round", *it, r.round, e) || field(k, "after", *it, r.after, e) || field(k, "brief", *it, r.brief, e) ||
        field(k, "name", *it, r.name, e) || field(k, "from", *it, r.from, e) ||
        field(k, "samples", *it, r.samples, e) || field(k, "failed", *it, r.failed, e) ||
        field(k, "picked", *it, r.picked, e) || field(k, "voice", *it, r.voice, e) || field(k, "job", *it, r.job, e) ||
        field(k, "until", *it, r.until, e) || field(k, "asked", *it, r.asked, e) || field(k, "asks", *it, r.asks, e);
    if (e) return at_key(k, e);
  }
  out = std::move(r);
  return std::nullopt;
}

Error read(const Json& v, Filter& out) {
  if (!v.is_object()) return not_object(v);
  Filter f;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    Error e;
    field(k, "round", *it, f.round, e) || field(k, "i", *it, f.i, e) || field(k, "model", *it, f.model, e);
    if (e) return at_key(k, e);
  }
  out = std::move(f);
  return std::nullopt;
}

}  // namespace

std::expected<Chat, std::string> read_chat(std::string_view bytes) {
  auto parsed = vz::core::parse_json(bytes);
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& v = *parsed;
  if (!v.is_object()) return std::unexpected(*not_object(v));
  Chat c;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    Error e;
    const bool own = field(k, "messages", *it, c.messages, e) || field(k, "transforms", *it, c.transforms, e) ||
                     field(k, "picture", *it, c.picture, e) || field(k, "other", *it, c.other, e) ||
                     field(k, "past", *it, c.past, e) || field(k, "chosen", *it, c.chosen, e) ||
                     field(k, "stale", *it, c.stale, e) || field(k, "resides", *it, c.resides, e) ||
                     field(k, "seq", *it, c.seq, e) || field(k, "making", *it, c.making, e) ||
                     field(k, "last_send", *it, c.last_send, e) || field(k, "voice_rounds", *it, c.voice_rounds, e) ||
                     field(k, "vseq", *it, c.vseq, e) || field(k, "filters", *it, c.filters, e) ||
                     field(k, "live", *it, c.live, e) || field(k, "making_for", *it, c.making_for, e) ||
                     field(k, "replaced", *it, c.replaced, e);
    // Every other key is offered to the current round, which stands inline.
    if (!own) round_field(k, *it, c.current, e);
    if (e) return std::unexpected(*at_key(k, e));
  }
  return c;
}

}  // namespace vz::app
