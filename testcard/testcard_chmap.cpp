// The test card's channel maps: what it offers, and which map an application
// may set (a fixed map only as listed; a free one in any order of its
// positions; a paired one with its pairs in any order).
#include "testcard_chmap.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

bool testcard_chmap_parse(const std::vector<std::string> &words, std::vector<unsigned> *map)
{
  map->clear();
  for (const std::string &w : words) {
    int pos = snd_pcm_chmap_from_string(w.c_str());
    if (pos < 0)
      return false;
    map->push_back(static_cast<unsigned>(pos));
  }
  return !map->empty();
}

bool testcard_chmap_type(const std::string &name, snd_pcm_chmap_type *type)
{
  if (name == "fixed")
    *type = SND_CHMAP_TYPE_FIXED;
  else if (name == "var")
    *type = SND_CHMAP_TYPE_VAR;
  else if (name == "paired")
    *type = SND_CHMAP_TYPE_PAIRED;
  else
    return false;
  return true;
}

snd_pcm_chmap_query_t **testcard_chmap_query(const testcard_chmaps &m)
{
  if (m.maps.empty())
    return nullptr;
  // snd_pcm_free_chmaps() frees each entry and the array with free().
  auto **list = static_cast<snd_pcm_chmap_query_t **>(
      calloc(m.maps.size() + 1, sizeof(snd_pcm_chmap_query_t *)));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < m.maps.size(); i++) {
    const std::vector<unsigned> &map = m.maps[i];
    auto *q = static_cast<snd_pcm_chmap_query_t *>(
        malloc(sizeof(snd_pcm_chmap_query_t) + map.size() * sizeof(unsigned)));
    if (!q) {
      snd_pcm_free_chmaps(list);
      return nullptr;
    }
    q->type = m.type;
    q->map.channels = static_cast<unsigned>(map.size());
    memcpy(q->map.pos, map.data(), map.size() * sizeof(unsigned));
    list[i] = q;
  }
  return list;
}

std::vector<unsigned> testcard_chmap_in_use(const testcard_chmaps &m, unsigned channels)
{
  if (!m.current.empty() && m.current.size() == channels)
    return m.current;
  for (const std::vector<unsigned> &map : m.maps)
    if (map.size() == channels)
      return map;
  return {};
}

namespace {

// Whether `want` is `offered` in an order the type allows.
bool testcard_chmap_allows(snd_pcm_chmap_type type, const std::vector<unsigned> &offered,
                           const std::vector<unsigned> &want)
{
  if (offered.size() != want.size())
    return false;
  if (type == SND_CHMAP_TYPE_FIXED)
    return offered == want;
  if (type == SND_CHMAP_TYPE_VAR)
    return std::is_permutation(offered.begin(), offered.end(), want.begin());
  // Paired: whole pairs move; an odd last channel stays where it is.
  if (offered.size() % 2 && offered.back() != want.back())
    return false;
  std::vector<std::pair<unsigned, unsigned>> a, b;
  for (size_t i = 0; i + 1 < offered.size(); i += 2) {
    a.emplace_back(offered[i], offered[i + 1]);
    b.emplace_back(want[i], want[i + 1]);
  }
  return std::is_permutation(a.begin(), a.end(), b.begin());
}

} // namespace

int testcard_chmap_set(testcard_chmaps &m, const snd_pcm_chmap_t *map)
{
  if (!map)
    return -EINVAL;
  std::vector<unsigned> want(map->pos, map->pos + map->channels);
  for (const std::vector<unsigned> &offered : m.maps)
    if (testcard_chmap_allows(m.type, offered, want)) {
      m.current = want;
      return 0;
    }
  return -EINVAL;
}

std::string testcard_chmap_text(const std::vector<unsigned> &map)
{
  std::string text;
  for (unsigned pos : map) {
    if (!text.empty())
      text += ',';
    const char *name = snd_pcm_chmap_name(static_cast<snd_pcm_chmap_position>(pos));
    text += name ? name : "?";
  }
  return text;
}
