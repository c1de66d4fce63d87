#pragma once
// The test card's channel maps, as a driver states them: one or more maps per
// channel count, all of one type (fixed; positions that may be swapped
// freely; or swapped in pairs), and the map the application set, if any.
#include <alsa/asoundlib.h>

#include <string>
#include <vector>

struct testcard_chmaps
{
  snd_pcm_chmap_type type = SND_CHMAP_TYPE_FIXED;
  std::vector<std::vector<unsigned>> maps; ///< from the definition; none: the card has no map
  std::vector<unsigned> current;           ///< set by the application; empty until then
};

/// Positions of one map given as ALSA's names ("FL FR LFE"); false on an unknown name.
bool testcard_chmap_parse(const std::vector<std::string> &words, std::vector<unsigned> *map);

/// The type named "fixed", "var" or "paired"; false for any other name.
bool testcard_chmap_type(const std::string &name, snd_pcm_chmap_type *type);

/// Every map, for snd_pcm_query_chmaps (the caller frees it); null when there is none.
snd_pcm_chmap_query_t **testcard_chmap_query(const testcard_chmaps &m);

/// The map in use with `channels` channels: the one set, else the first listed
/// of that count. Empty when the card has none for that count.
std::vector<unsigned> testcard_chmap_in_use(const testcard_chmaps &m, unsigned channels);

/// Takes `map` if the card offers it, in the listed order or in one its type
/// allows; 0 or -EINVAL.
int testcard_chmap_set(testcard_chmaps &m, const snd_pcm_chmap_t *map);

/// A map as ALSA's names joined by commas ("FL,FR,LFE").
std::string testcard_chmap_text(const std::vector<unsigned> &map);
