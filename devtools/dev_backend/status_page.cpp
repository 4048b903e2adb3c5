/*
 * Builds the status page as one HTML string and serves it at "/". The handler takes the backend's
 * mutex and calls render_status_page, which reads the published update and the device list, then
 * has device_html add a section per device with its figures, processor chart and remote actions.
 * One value of now is passed all the way down, so ages and the chart refer to the same instant. A
 * failed read at any level abandons the whole page, and the handler answers 500 instead.
 */
#include "dev_backend/status_page.h"

#include <chrono>

#include "dev_backend/cpu_chart.h"
#include "dev_backend/html.h"
#include "dev_backend/latest_figures.h"
#include "dev_backend/text_table.h"
#include "sys/clock.h"

namespace larkspire::devtools::dev_backend {
namespace {

// Also the cap on the rows of the process table, since figures_of stops collecting there.
constexpr std::size_t kTopProcesses = 10;

// Sent inside the page's own style element. The Content-Security-Policy set by the handler allows
// inline styles but no external ones, so a style sheet or font referenced by URL would not load.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:70em}"
    "h1{font-size:1.5em}h2{font-size:1.25em;margin-top:1.5em;border-bottom:1px solid #ddd}"
    "h3{font-size:1em}table{border-collapse:collapse;margin:.5em 0}"
    "th,td{border:1px solid #ddd;padding:.2em .5em;text-align:left;vertical-align:top}"
    "th{background:#f4f4f4}td.num{text-align:right}.muted{color:#777}"
    "dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dd{margin:0}"
    ".status-succeeded{color:#1a7f37}.status-failed,.status-rejected{color:#cf222e}"
    "code{word-break:break-all}";

// A time 90.7 seconds back reads "(90 s ago)", as the cast drops the fraction. A time a second or
// more ahead of now gets no age, which avoids a negative one. The result is escaped already, so it
// must not go through cell() or escape_html again.
std::string when(base::Timestamp t, base::Timestamp now) {
  const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
  std::string text = short_time(t) + " UTC";
  if (ago >= 0) text += " (" + std::to_string(ago) + " s ago)";
  return escape_html(text);
}

// Takes raw text and escapes it here. cls is written as it stands, so pass fixed class names and
// not received data.
std::string cell(std::string_view text, const char* cls = nullptr) {
  return std::string(cls ? std::string("<td class=\"") + cls + "\">" : "<td>") +
         escape_html(text) + "</td>";
}

// Turns the figures into markup, showing "-" for an optional one that is empty, so that a missing
// reading does not look like zero.
std::string figures_html(const LatestFigures& f) {
  std::string out = "<dl>";
  out += "<dt>Processor</dt><dd class=\"cpu-figure\">" +
         (f.cpu_percent ? escape_html(format_percent(*f.cpu_percent) + " %") : "-") + "</dd>";
  out += "<dt>Memory</dt><dd class=\"memory-figure\">";
  // Needs both values; with just one of them the line shows "-".
  if (f.memory_used_bytes && f.memory_total_bytes) {
    out += escape_html(format_bytes(*f.memory_used_bytes) + " used of " +
                       format_bytes(*f.memory_total_bytes));
  } else {
    out += "-";
  }
  out += "</dd></dl>";

  out += "<h3>File systems</h3>";
  if (f.file_systems.empty()) {
    out += "<p class=\"muted\">none reported</p>";
  } else {
    out += "<table class=\"filesystems\"><tr><th>Mount</th><th>Disk</th><th>Used</th>"
           "<th>Size</th><th>Used %</th></tr>";
    for (const FileSystemFigure& fs : f.file_systems) {
      // 50 GiB used of 200 GiB gives "25.0". A total of 0, which is also the default when no size
      // was reported, shows "-" and avoids a division by zero.
      out += "<tr>" + cell(fs.mount) + cell(fs.disk) + cell(format_bytes(fs.used_bytes), "num") +
             cell(format_bytes(fs.total_bytes), "num") +
             cell(fs.total_bytes > 0 ? format_percent(100 * fs.used_bytes / fs.total_bytes) : "-",
                  "num") +
             "</tr>";
    }
    out += "</table>";
  }

  out += "<h3>Busiest processes";
  // This count comes from the snapshot's own total, so it can exceed the number of rows listed
  // below.
  if (f.process_total) out += " (of " + std::to_string(*f.process_total) + ")";
  out += "</h3>";
  if (f.top_processes.empty()) {
    out += "<p class=\"muted\">none reported</p>";
  } else {
    out += "<table class=\"processes\"><tr><th>PID</th><th>Name</th><th>CPU %</th>"
           "<th>Memory</th></tr>";
    for (const ProcessFigure& p : f.top_processes) {
      out += "<tr>" + cell(std::to_string(p.pid), "num") + cell(p.name) +
             cell(p.cpu_percent ? format_percent(*p.cpu_percent) : "-", "num") +
             cell(p.memory_bytes ? format_bytes(*p.memory_bytes) : "-", "num") + "</tr>";
    }
    out += "</table>";
  }
  return out;
}

std::string actions_html(const std::vector<ActionRecord>& actions, base::Timestamp now) {
  if (actions.empty()) return "<p class=\"muted\">no remote actions</p>";
  std::string out =
      "<table class=\"actions\"><tr><th>Action</th><th>Parameters</th><th>Issued</th>"
      "<th>Status</th><th>Result</th></tr>";
  for (const ActionRecord& a : actions) {
    // Worked out for the page's now, the same instant the age in the Issued column is measured
    // from.
    const std::string state = a.state(now);
    std::string outcome = a.result.value_or("");
    // Result "partial", code "E1" and message "disk full" give "partial E1: disk full". With an
    // empty result, the leading space is left out.
    if (a.error_code || a.error_message) {
      outcome += (outcome.empty() ? "" : " ") + a.error_code.value_or("") +
                 (a.error_message ? ": " + *a.error_message : "");
    }
    // The state doubles as part of a class name. kStyle colours succeeded, failed and rejected;
    // another state keeps the normal text colour.
    out += "<tr>" + cell(a.action_type) + "<td><code>" + escape_html(a.parameters) +
           "</code></td>" + "<td>" + when(a.issued_at, now) + "</td><td class=\"status-" +
           escape_html(state) + "\">" + escape_html(state) + "</td><td><code>" +
           escape_html(outcome) + "</code></td></tr>";
  }
  return out + "</table>";
}

// Reads the backend several times without locking, so the caller must hold backend.mutex, as the
// "/" handler does.
base::Result<std::string> device_html(Backend& b, const DeviceSummary& d, base::Timestamp now) {
  std::string out = "<section class=\"device\"><h2>" + escape_html(d.hostname) + "</h2><dl>";
  out += "<dt>Device</dt><dd><code>" + escape_html(d.device_id.to_string()) + "</code></dd>";
  out += "<dt>System</dt><dd>" +
         escape_html(d.operating_system_version + ", " + d.architecture + ", agent " +
                     d.agent_version) +
         "</dd>";
  out += "<dt>Last contact</dt><dd class=\"last-contact\">" + when(d.last_contact_at, now) +
         "</dd>";
  out += "<dt>Last sequence</dt><dd class=\"last-sequence\">" +
         (d.last_sequence ? std::to_string(*d.last_sequence) : std::string("-")) + "</dd>";
  out += "<dt>Received</dt><dd>" + std::to_string(d.batch_count) + " batches, " +
         std::to_string(d.heartbeat_count) + " heartbeats</dd></dl>";

  out += "<h3>Latest figures</h3>";
  // Two outcomes are kept apart: a failed read returns its error from here, while an empty result
  // means the device has no batch to show.
  const auto latest = LK_TRY(b.telemetry.latest(d.device_id));
  if (latest) {
    out += "<p class=\"muted\">batch " + std::to_string(latest->batch.sequence_number) +
           ", collected " + when(latest->batch.collected_at, now) + "</p>";
    out += figures_html(figures_of(latest->batch, kTopProcesses));
  } else {
    out += "<p class=\"muted\">no telemetry yet</p>";
  }
  out += "<h3>Processor usage, last hour</h3>";
  // The series covers the hour that ends at now, and the chart gets the same now, so data and time
  // axis agree. The returned SVG is inserted as markup, without escaping.
  out += cpu_chart_svg(LK_TRY(b.telemetry.cpu_series(d.device_id, now - std::chrono::hours(1), now)),
                       now);
  out += "<h3>Remote actions</h3>";
  out += actions_html(LK_TRY(b.actions.list(d.device_id)), now);
  return out + "</section>";
}

}  // namespace

// Like device_html, relies on the caller for the lock. The refresh tag makes the browser ask again
// every 10 seconds, so this whole render repeats for as long as a page is open.
base::Result<std::string> render_status_page(Backend& b, base::Timestamp now) {
  std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"10\">"
      "<title>Larkspire development backend</title><style>";
  page += kStyle;
  page += "</style></head><body><h1>Larkspire development backend</h1>";
  page += "<p class=\"muted\">as of " + escape_html(short_time(now)) +
          " UTC; this page reloads every 10 seconds</p>";

  page += "<section class=\"update\"><h2>Agent update</h2>";
  if (const auto update = LK_TRY(b.updates.current())) {
    page += "<p class=\"update-status\">Published: version <strong>" +
            escape_html(update->version) + "</strong> at <code>" + escape_html(update->url) +
            "</code> (sha256 <code>" + escape_html(update->sha256) + "</code>), " +
            when(update->published_at, now) + "</p>";
  } else {
    page += "<p class=\"update-status\">No update published.</p>";
  }
  page += "</section>";

  const auto devices = LK_TRY(b.devices.list());
  if (devices.empty()) page += "<p class=\"muted\">No device has enrolled yet.</p>";
  // An error for one device ends the loop and the page with it; sections already built are
  // dropped.
  for (const DeviceSummary& d : devices) page += LK_TRY(device_html(b, d, now));
  page += "<p class=\"muted\">remote actions are signed with key <code>" +
          escape_html(b.command_key.key_id()) + "</code></p></body></html>\n";
  return page;
}

// The handler keeps a reference to backend, which therefore has to outlive the server.
void install_status_page(httplib::Server& server, Backend& backend) {
  server.Get("/", [&backend](const httplib::Request&, httplib::Response& res) {
    // The inner lambda bounds the lock: it is held for the whole render, so that code taking the
    // same mutex cannot change data halfway down the page, and released before the reply is filled
    // in.
    base::Result<std::string> page = [&backend]() {
      const std::lock_guard lock(backend.mutex);
      return render_status_page(backend, sys::now_utc());
    }();
    // The details go to the console, and the browser gets a fixed text.
    if (!page) {
      backend.console.say("status page failed (500): " + page.error().report());
      res.status = 500;
      res.set_content("internal error\n", "text/plain; charset=utf-8");
      return;
    }
    // Nothing on the page runs or loads from elsewhere; say so to the browser as well.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    // Holds the browser to the declared content type instead of letting it guess one from the
    // body.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(*page, "text/html; charset=utf-8");
  });
}

}  // namespace larkspire::devtools::dev_backend
