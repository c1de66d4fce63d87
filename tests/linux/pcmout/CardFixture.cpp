#include "CardFixture.h"

#include <algorithm>
#include <cmath>
#include <time.h>

void CardPlaybackTest::SetUp()
{
  testcard::Use();
  PlaybackTest::SetUp();
}

bool CardPlaybackTest::LoadRecord()
{
  return m_record.Load(m_dir + "/card");
}

void CardTunnelTest::SetUp()
{
  testcard::Use();
  TunnelledPlaybackTest::SetUp();
}

bool CardTunnelTest::LoadRecord()
{
  return m_record.Load(m_dir + "/card");
}

std::vector<uint8_t> PulseTrain(size_t frames, size_t period, size_t offset, size_t pulse_len)
{
  std::vector<int16_t> s(frames * 2, 0);
  for (size_t start = offset; start < frames; start += period)
    for (size_t i = start; i < std::min(frames, start + pulse_len); i++)
      s[2 * i] = s[2 * i + 1] = 16384;
  return std::vector<uint8_t>(reinterpret_cast<uint8_t *>(s.data()),
                              reinterpret_cast<uint8_t *>(s.data() + s.size()));
}

std::vector<double> RisingEdges(const std::vector<double> &x, double threshold)
{
  std::vector<double> edges;
  for (size_t i = 1; i < x.size(); i++)
    if (x[i - 1] < threshold && x[i] >= threshold)
      edges.push_back(double(i - 1) + (threshold - x[i - 1]) / (x[i] - x[i - 1]));
  return edges;
}

double AbsQuantile(std::vector<double> v, double p)
{
  if (v.empty())
    return 0;
  for (double &x : v)
    x = std::fabs(x);
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * double(v.size()))) - (p > 0 ? 1 : 0);
  return v[std::min(i, v.size() - 1)];
}

double ProcessCpuSeconds()
{
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool MediaHeardAt(const std::vector<double> &media_us, const std::vector<double> &heard_us,
                  double wall_us, double *media)
{
  auto it = std::upper_bound(heard_us.begin(), heard_us.end(), wall_us);
  if (it == heard_us.begin() || it == heard_us.end())
    return false;
  size_t k = static_cast<size_t>(it - heard_us.begin()) - 1;
  *media = media_us[k] + (wall_us - heard_us[k]) * (media_us[k + 1] - media_us[k]) /
                             (heard_us[k + 1] - heard_us[k]);
  return true;
}
