// Which definition the headers written from the loaded layouts give a keyword, and the
// value text its card gets for a group number: the lookups behind a typed read of one
// keyword, kept in an index that every change of the lists renews.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "internal/internal.h"
#include "store/store.h"

namespace kw::store {

namespace {

std::uint64_t g_lists_generation = 0;

// The definition of each name, for the lists as they stood when it was built: the
// first layout entry of the name, in the order of the layouts and of their entries,
// else the name's first definition in the definition list.
struct DefinitionIndex {
  std::uint64_t generation = ~std::uint64_t{0};
  const KW_HEADERS *headers = nullptr;
  const KW_INFO *infos = nullptr;
  std::unordered_map<std::string_view, const KW_INFO *> by_name;  // views of the records' names
};
DefinitionIndex g_index;

std::string_view name_of(const KW_INFO &info) { return {info.keyword, strnlen(info.keyword, KW_KEYWORD_SIZE - 1)}; }

const DefinitionIndex &current_index() {
  if (g_index.generation == g_lists_generation && g_index.headers == KW_first_header &&
      g_index.infos == KW_first_info)
    return g_index;
  g_index.by_name.clear();
  for (const KW_HEADERS *hdr = KW_first_header; hdr != nullptr; hdr = hdr->next)
    for (const KW_ORDER *entry = hdr->first_keyword; entry != nullptr; entry = entry->next)
      if (entry->kw_info != nullptr && entry->kw_info->datatype != KW_TYPE_COMMENT)
        g_index.by_name.emplace(name_of(*entry->kw_info), entry->kw_info);
  for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next)
    if (info->datatype != KW_TYPE_COMMENT) g_index.by_name.emplace(name_of(*info), info);
  g_index.generation = g_lists_generation;
  g_index.headers = KW_first_header;
  g_index.infos = KW_first_info;
  return g_index;
}

const KW_INFO *definition_of(const char *name) {
  const auto &index = current_index().by_name;
  const auto found = index.find(std::string_view(name, strnlen(name, KW_KEYWORD_SIZE)));
  return found != index.end() ? found->second : nullptr;
}

}  // namespace

void lists_changed() noexcept { ++g_lists_generation; }

}  // namespace kw::store

extern "C" {

const KW_INFO *KW_keyword_definition(const char *name) {
  if (name == nullptr) return nullptr;
  return kw::guard(static_cast<const KW_INFO *>(nullptr), [&] { return kw::store::definition_of(name); });
}

int KW_header_value(const char *name, const int group, char *value, const KW_INFO **definition) {
  return kw::guard(-1, [&] {
    if (definition != nullptr) *definition = nullptr;
    if (value != nullptr) value[0] = '\0';
    if (name == nullptr || group < 0 || group > KW_MAX_GROUPS - 1) return -1;
    const int index = KW_access_kw(name);
    if (index < 1) return -1;
    const KW_INFO *info = kw::store::definition_of(name);
    if (definition != nullptr) *definition = info;
    if (value == nullptr) return index;
    if (info != nullptr && info->optional == KW_FIXED) {
      kw::copy_field(value, KW_VALUE_SIZE, info->default_val, KW_DEFAULT_SIZE - 1);
    } else {
      KW_get_value(index, group, value);
    }
    return index;
  });
}

}  // extern "C"
