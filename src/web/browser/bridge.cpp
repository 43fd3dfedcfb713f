/*
 * Moves settings, strings and sizes between the game's memory and the page's JavaScript, mainly
 * through the page's Module.haverloo object. Saved entries come in by callback: the page script
 * walks its kept list and calls back once per usable entry, filling a vector that is open just for
 * that call. Changes go out in three steps that must run in order: begin a batch, put entries into
 * it, then end it in one database transaction. Strings made by the script are allocated on the
 * game's heap and freed here after copying.
 */
#include "web/browser/bridge.h"

#include <emscripten.h>

#include <cstring>

namespace {

// Non-null just while LoadedPreferences runs; an entry arriving at another time is dropped.
std::vector<hv::PreferenceEntry>* loading = nullptr;

}  // namespace

// Called by the page for each kept entry while the game reads them (type 0 int, 1 float, 2 string).
extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_loaded_entry(const char* key, int type, double number,
                                                         const char* bytes, int length) {
  if (!loading || !key) return;
  switch (type) {
    case 0:
      loading->push_back({key, static_cast<int32_t>(number)});
      break;
    case 1:
      loading->push_back({key, static_cast<float>(number)});
      break;
    case 2:
      loading->push_back({key, std::string(bytes, bytes + length)});
      break;
    default:
      break;
  }
}

// clang-format off
EM_JS(void, hv_js_load_preferences, (), {
  const kept = (Module.haverloo && Module.haverloo.prefs) || [];
  for (const entry of kept) {
    if (!entry || typeof entry.k !== "string") continue;
    const keySize = lengthBytesUTF8(entry.k) + 1;
    const key = _malloc(keySize);
    stringToUTF8(entry.k, key, keySize);
    const t = entry.t;
    if ((t === 0 || t === 1) && typeof entry.v === "number") {
      Module._hv_web_loaded_entry(key, t, entry.v, 0, 0);
    } else if (t === 2 && entry.v instanceof Uint8Array) {
      // The extra byte keeps the request above zero for an empty value; HEAPU8 is read after
      // _malloc, which may replace the view when memory grows.
      const p = _malloc(entry.v.length + 1);
      HEAPU8.set(entry.v, p);
      Module._hv_web_loaded_entry(key, 2, 0, p, entry.v.length);
      _free(p);
    }
    _free(key);
  }
});

// Counts UTF-8 bytes without the terminator; -1 means no identifier, which 0 could not tell from
// an empty one.
EM_JS(int, hv_js_device_id_length, (), {
  const id = Module.haverloo && Module.haverloo.deviceId;
  return typeof id === "string" ? lengthBytesUTF8(id) : -1;
});

EM_JS(void, hv_js_device_id, (char* out, int size), {
  stringToUTF8(Module.haverloo.deviceId, out, size);
});

EM_JS(int, hv_js_keep, (const char* name, const char* value), {
  const h = Module.haverloo;
  if (!h || !h.db) return 0;
  const key = UTF8ToString(name), text = UTF8ToString(value);
  try {
    const tx = h.db.transaction("kept", "readwrite");
    tx.objectStore("kept").put(text, key);
    if (tx.commit) tx.commit();
    // The page's copy follows the database, so a later read in the same visit sees the new value.
    if (key === "deviceId") h.deviceId = text;
    if (key === "reminders") h.reminders = text;
    return 1;
  } catch (e) {
    return 0;
  }
});

EM_JS(int, hv_js_begin_write, (), {
  const h = Module.haverloo;
  if (!h || !h.db) return 0;
  h.batch = [];
  return 1;
});

EM_JS(void, hv_js_put_number, (const char* key, int type, double value), {
  Module.haverloo.batch.push({key: UTF8ToString(key), value: {t: type, v: value}});
});

// slice gives the bytes a buffer of their own; put clones a view together with its whole buffer,
// which here would be the entire heap.
EM_JS(void, hv_js_put_bytes, (const char* key, const char* bytes, int length), {
  Module.haverloo.batch.push({key: UTF8ToString(key), value: {t: 2, v: HEAPU8.slice(bytes, bytes + length)}});
});

EM_JS(int, hv_js_end_write, (), {
  const h = Module.haverloo;
  const batch = h.batch;
  h.batch = null;
  try {
    const tx = h.db.transaction("prefs", "readwrite");
    const store = tx.objectStore("prefs");
    for (let i = 0; i < batch.length; i++) store.put(batch[i].value, batch[i].key);
    tx.onerror = function(e) { console.error("haverloo: saving failed: " + (tx.error && tx.error.name)); };
    if (tx.commit) tx.commit();
    return 1;
  } catch (e) {
    return 0;
  }
});

// subarray is a view on the heap, so the random bytes land directly in out; a slice would fill a
// copy.
EM_JS(void, hv_js_random, (uint8_t* out, int size), {
  crypto.getRandomValues(HEAPU8.subarray(out, out + size));
});

EM_JS(char*, hv_js_language, (), {
  const lang = (navigator.languages && navigator.languages[0]) || navigator.language || "";
  const size = lengthBytesUTF8(lang) + 1;
  const p = _malloc(size);
  stringToUTF8(lang, p, size);
  return p;
});

EM_JS(char*, hv_js_origin, (), {
  const origin = location.origin;
  const size = lengthBytesUTF8(origin) + 1;
  const p = _malloc(size);
  stringToUTF8(origin, p, size);
  return p;
});

// With noopener, window.open normally returns null; clearing opener covers a browser that ignores
// the feature.
EM_JS(void, hv_js_open_tab, (const char* url), {
  const w = window.open(UTF8ToString(url), "_blank", "noopener");
  if (w) w.opener = null;
});

EM_JS(void, hv_js_text_input, (int on, int numberPad), {
  if (Module.haverlooTextInput) Module.haverlooTextInput(!!on, !!numberPad);
});

// Pointers are byte addresses and HEAP32 counts 4-byte steps: address 4096 is index 1024. A
// collapsed canvas of 0 by 0 still reports 1 by 1.
EM_JS(void, hv_js_canvas_size, (int* width, int* height), {
  const r = Module.canvas.getBoundingClientRect();
  HEAP32[width >> 2] = Math.max(1, Math.round(r.width));
  HEAP32[height >> 2] = Math.max(1, Math.round(r.height));
});

EM_JS(void, hv_js_started, (), {
  if (Module.haverlooStarted) Module.haverlooStarted();
});
// clang-format on

namespace hv::web {

namespace {

// Takes ownership of text, which must come from malloc; null gives an empty string.
std::string TakeString(char* text) {
  std::string s = text ? text : "";
  free(text);
  return s;
}

}  // namespace

std::vector<PreferenceEntry> LoadedPreferences() {
  std::vector<PreferenceEntry> entries;
  loading = &entries;
  hv_js_load_preferences();
  loading = nullptr;
  return entries;
}

std::optional<std::string> LoadedDeviceId() {
  int length = hv_js_device_id_length();
  if (length < 0) return std::nullopt;
  // A 32-byte identifier needs 33 bytes here because stringToUTF8 writes a terminator; the resize
  // below drops it again.
  std::string id(static_cast<size_t>(length) + 1, '\0');
  hv_js_device_id(id.data(), length + 1);
  id.resize(static_cast<size_t>(length));
  return id;
}

bool KeepDeviceId(const std::string& id) { return hv_js_keep("deviceId", id.c_str()) != 0; }

void KeepReminders(const std::string& json) { hv_js_keep("reminders", json.c_str()); }

bool IndexedDbSink::Write(const std::vector<PreferenceEntry>& entries) {
  if (!hv_js_begin_write()) return false;
  for (const auto& entry : entries) {
    // The tags 0, 1 and 2 must match those read by hv_web_loaded_entry. A double holds every
    // int32_t and float value exactly.
    if (const int32_t* i = std::get_if<int32_t>(&entry.value)) {
      hv_js_put_number(entry.key.c_str(), 0, *i);
    } else if (const float* f = std::get_if<float>(&entry.value)) {
      hv_js_put_number(entry.key.c_str(), 1, *f);
    } else {
      const std::string& s = std::get<std::string>(entry.value);
      hv_js_put_bytes(entry.key.c_str(), s.data(), static_cast<int>(s.size()));
    }
  }
  return hv_js_end_write() != 0;
}

std::array<uint8_t, 16> SecureRandomBytes() {
  std::array<uint8_t, 16> bytes{};
  hv_js_random(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

std::string BrowserLanguage() { return TakeString(hv_js_language()); }
std::string PageOrigin() { return TakeString(hv_js_origin()); }
void OpenInNewTab(const std::string& url) { hv_js_open_tab(url.c_str()); }
void SetTextInput(bool on, bool numberPad) { hv_js_text_input(on, numberPad); }
void CanvasSize(int* width, int* height) { hv_js_canvas_size(width, height); }
void ReportStarted() { hv_js_started(); }

}  // namespace hv::web
