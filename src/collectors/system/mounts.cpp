#include "collectors/system/mounts.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace larkspire::collectors::system {
namespace {

// Kernel interfaces, memory-backed and image file systems: none of them is storage an
// operator watches for space. autofs is here too because asking it for its size would
// trigger the mount.
constexpr auto kPseudoTypes = std::to_array<std::string_view>(
    {"autofs",     "binfmt_misc", "bpf",      "cgroup",     "cgroup2", "configfs",  "debugfs",
     "devpts",     "devtmpfs",    "efivarfs", "fuse.lxcfs", "fusectl", "hugetlbfs", "mqueue",
     "nfsd",       "nsfs",        "proc",     "pstore",     "ramfs",   "rootfs",    "rpc_pipefs",
     "securityfs", "selinuxfs",   "squashfs", "sysfs",      "tmpfs",   "tracefs"});

std::string decode_octal_escapes(std::string_view field) {
  if (field.find('\\') == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// A mount's place among its siblings: its parent's ID and its mount point, with the hash of
// both (the parent's part computed once per mount, not once per ancestor path).
struct Place {
  std::string_view parent;
  std::string_view point;
  std::size_t hash = 0;
  bool operator==(const Place& other) const {
    return parent == other.parent && point == other.point;
  }
};
struct PlaceHash {
  std::size_t operator()(const Place& place) const { return place.hash; }
};

Place place(std::string_view parent, std::size_t parent_hash, std::string_view point) {
  return {parent, point, parent_hash * 31U ^ std::hash<std::string_view>{}(point)};
}

// Stands for "this parent has a child whose point is this long": an ancestor path of another
// length cannot be a sibling's point, and is not hashed. Two pairs may share a key; that costs
// one needless lookup, never a wrong answer.
std::size_t sibling_length(std::size_t parent_hash, std::size_t length) {
  return parent_hash ^ (length * 0x9E3779B97F4A7C15ULL);
}

bool under(std::string_view path, std::string_view dir) {
  return path == dir ||
         (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

}  // namespace

std::optional<MountEntry> parse_mountinfo_line(std::string_view line) {
  // ID, parent ID, major:minor, root, mount point, options, optional fields..., "-",
  // type, source, super options.
  const auto next_field = [&line]() -> std::optional<std::string_view> {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
  };
  std::array<std::string_view, 6> head;  // up to the options
  for (std::string_view& field : head) {
    const auto f = next_field();
    if (!f) return std::nullopt;
    field = *f;
  }
  std::optional<std::string_view> f;
  while ((f = next_field()) && *f != "-") {
  }
  const auto fs_type = next_field();
  const auto source = next_field();
  if (!f || !fs_type || !source) return std::nullopt;
  return MountEntry{.mount_id = std::string(head[0]),
                    .parent_id = std::string(head[1]),
                    .mount_point = decode_octal_escapes(head[4]),
                    .fs_type = decode_octal_escapes(*fs_type),
                    .source = decode_octal_escapes(*source)};
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    if (auto entry = parse_mountinfo_line(text.substr(0, eol))) {
      entries.push_back(std::move(*entry));
    }
    text.remove_prefix(std::min(eol + 1, text.size()));
  }
  return entries;
}

bool is_disk(const MountEntry& entry) {
  if (std::find(kPseudoTypes.begin(), kPseudoTypes.end(), entry.fs_type) != kPseudoTypes.end()) {
    return false;
  }
  return !under(entry.mount_point, "/proc") && !under(entry.mount_point, "/sys");
}

std::vector<MountEntry> visible_disks(std::vector<MountEntry> entries) {
  const std::size_t n = entries.size();
  const std::hash<std::string_view> hash;
  std::unordered_map<std::string_view, std::size_t> by_id;
  // Children of each mount by their mount point: (parent ID, point) -> the last listed. Hashed:
  // each mount looks up ancestor paths of its point, and a node has thousands.
  std::unordered_map<Place, std::size_t, PlaceHash> children;
  std::unordered_set<std::size_t> lengths;
  std::vector<std::size_t> parent_hash(n);
  std::vector<Place> own(n);
  by_id.reserve(n);
  children.reserve(n);
  lengths.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const MountEntry& m = entries[i];
    parent_hash[i] = hash(m.parent_id);
    own[i] = place(m.parent_id, parent_hash[i], m.mount_point);
    by_id.emplace(m.mount_id, i);
    children[own[i]] = i;
    lengths.insert(sibling_length(parent_hash[i], m.mount_point.size()));
  }
  // Hidden by a sibling: one on an ancestor path (mounted after it, or it would sit on that
  // one), or one listed later at the same point.
  const auto shadowed = [&](std::size_t i) {
    const MountEntry& m = entries[i];
    const std::string_view point = m.mount_point;
    const std::size_t parent = parent_hash[i];
    if (children.at(own[i]) != i) return true;
    if (point != "/" && children.contains(place(m.parent_id, parent, "/"))) return true;
    for (std::size_t slash = point.find('/', 1); slash != std::string_view::npos;
         slash = point.find('/', slash + 1)) {
      if (lengths.contains(sibling_length(parent, slash)) &&
          children.contains(place(m.parent_id, parent, point.substr(0, slash)))) {
        return true;
      }
    }
    return false;
  };
  // Whether the path to each mount is open: it is not shadowed and its parent is reachable.
  enum class Reach { kUnknown, kWalking, kYes, kNo };
  std::vector<Reach> reach(n, Reach::kUnknown);
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i < n; ++i) {
    chain.clear();
    std::size_t at = i;
    Reach verdict = Reach::kYes;
    while (reach[at] == Reach::kUnknown) {
      if (shadowed(at)) {
        verdict = Reach::kNo;
        break;
      }
      chain.push_back(at);
      reach[at] = Reach::kWalking;  // a loop in the table ends the walk
      const auto parent = by_id.find(entries[at].parent_id);
      if (parent == by_id.end()) break;
      at = parent->second;
    }
    if (reach[at] == Reach::kNo) verdict = Reach::kNo;
    if (reach[at] != Reach::kYes) reach[at] = verdict;
    for (const std::size_t c : chain) reach[c] = verdict;
  }
  std::vector<bool> seen(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A mount with another on top of it at its own point is not what is seen there.
    const auto top =
        children.find(place(entries[i].mount_id, hash(entries[i].mount_id), entries[i].mount_point));
    const bool covered = top != children.end() && top->second != i;
    seen[i] = reach[i] == Reach::kYes && !covered && is_disk(entries[i]);
  }
  // Only now may entries move: the maps above hold views of their texts.
  std::vector<MountEntry> disks;
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) disks.push_back(std::move(entries[i]));
  }
  return disks;
}

}  // namespace larkspire::collectors::system
