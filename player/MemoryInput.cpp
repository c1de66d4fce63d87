/*
 * Feeds libavformat from a byte string in place of a file. Open wraps an AVIOContext around the
 * two static callbacks, which get the object back through opaque and share one read position.
 */
#include "MemoryInput.h"

#include <algorithm>
#include <cstring>

CMemoryInput::~CMemoryInput()
{
  if (m_io) {
    av_freep(&m_io->buffer); // libavformat may have replaced the one given
    avio_context_free(&m_io);
  }
}

int CMemoryInput::Open(AVFormatContext **fmt, const std::string &name)
{
  const int kBlock = 4096;
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBlock));
  m_io = buffer ? avio_alloc_context(buffer, kBlock, 0, this, ReadPacket, nullptr, Seek) : nullptr;
  *fmt = m_io ? avformat_alloc_context() : nullptr;
  // Once m_io exists the buffer belongs to it, and the destructor frees both.
  if (!*fmt) {
    if (!m_io)
      av_free(buffer);
    return AVERROR(ENOMEM);
  }
  (*fmt)->pb = m_io;
  // Frees *fmt on failure, but never a pb the caller gave.
  return avformat_open_input(fmt, name.c_str(), nullptr, nullptr);
}

int CMemoryInput::ReadPacket(void *opaque, uint8_t *buf, int size)
{
  auto *self = static_cast<CMemoryInput *>(opaque);
  // The subtraction cannot wrap, because Seek keeps the position within 0 and the size. With 10
  // bytes and position 8, a request for 4096 yields 2.
  size_t n = std::min(static_cast<size_t>(size), self->m_bytes.size() - self->m_pos);
  if (n == 0)
    return AVERROR_EOF;
  memcpy(buf, self->m_bytes.data() + self->m_pos, n);
  self->m_pos += n;
  return static_cast<int>(n);
}

int64_t CMemoryInput::Seek(void *opaque, int64_t offset, int whence)
{
  auto *self = static_cast<CMemoryInput *>(opaque);
  const auto size = static_cast<int64_t>(self->m_bytes.size());
  // Left in, this flag would make whence match none of the cases below.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE)
    return size;
  int64_t to = whence == SEEK_SET   ? offset
               : whence == SEEK_CUR ? static_cast<int64_t>(self->m_pos) + offset
               : whence == SEEK_END ? size + offset
                                    : -1;
  // The size itself is allowed: the next read there reports the end.
  if (to < 0 || to > size)
    return AVERROR(EINVAL);
  self->m_pos = static_cast<size_t>(to);
  return to;
}
