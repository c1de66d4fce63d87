#pragma once
// libavformat reading from bytes in memory rather than from a file: a
// subtitle file converted to UTF-8 before it is demuxed.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

class CMemoryInput
{
public:
  /// bytes must outlive the input.
  explicit CMemoryInput(const std::string &bytes) : m_bytes(bytes) {}
  ~CMemoryInput();
  CMemoryInput(const CMemoryInput &) = delete;
  CMemoryInput &operator=(const CMemoryInput &) = delete;

  /// Opens *fmt on the bytes, as avformat_open_input does on a file (name,
  /// the file's, helps the probe by its extension); closed
  /// with avformat_close_input before this object goes.
  int Open(AVFormatContext **fmt, const std::string &name);

private:
  static int ReadPacket(void *opaque, uint8_t *buf, int size);
  static int64_t Seek(void *opaque, int64_t offset, int whence);

  const std::string &m_bytes;
  size_t m_pos = 0;
  AVIOContext *m_io = nullptr;
};
