// The list of findings: records callers walk, over texts the list owns.
#include "checks/findings.h"

#include <new>

#include "internal/internal.h"

// The text is kept first and the pointers taken from the kept copy: those of `f` would dangle once
// it is gone.
void KW_FINDINGS_STR::add(kw::checks::Finding f) {
  const kw::checks::Finding &k = kept.emplace_back(std::move(f));
  KW_FINDING r{};
  r.rule = k.rule;
  r.severity[0] = k.severity;
  r.severity[1] = '\0';
  r.header = k.header;
  r.frame = k.frame;
  r.line = k.line;
  r.source = k.source.c_str();
  r.layout = k.layout.c_str();
  r.extname = k.extname.c_str();
  r.keyword = k.keyword.c_str();
  r.value = k.value.c_str();
  r.text = k.text.c_str();
  records.push_back(r);
}

extern "C" {

KW_FINDINGS *KW_findings_new(void) {
  return kw::guard(static_cast<KW_FINDINGS *>(nullptr), [] { return new KW_FINDINGS_STR; });
}

void KW_findings_free(KW_FINDINGS *list) { delete list; }

// Records go first, as they point into `kept`. Pointers got from KW_findings_at are invalid
// afterwards.
void KW_findings_clear(KW_FINDINGS *list) {
  if (list == nullptr) return;
  list->records.clear();
  list->kept.clear();
}

int KW_findings_count(const KW_FINDINGS *list) {
  return list != nullptr ? static_cast<int>(list->records.size()) : 0;
}

// The record stays where it is while findings are added, until the list is cleared or freed. An
// index out of range gives null, so a caller can walk until then.
const KW_FINDING *KW_findings_at(const KW_FINDINGS *list, int i) {
  if (list == nullptr || i < 0 || static_cast<std::size_t>(i) >= list->records.size()) return nullptr;
  return &list->records[static_cast<std::size_t>(i)];
}

}  // extern "C"
