// The intrusive FIFO shared by commands, supplier buffers and the play queue.
#include "linux/gomx/gomx.h"

void gomxq_init(GOMX_QUEUE *q, ptrdiff_t offset)
{
  q->head = nullptr;
  q->tail = nullptr;
  q->offset = offset;
  q->num = 0;
}

void **gomxq_nextptr(GOMX_QUEUE *q, void *item)
{
  return reinterpret_cast<void **>(static_cast<char *>(item) + q->offset);
}

void gomxq_enqueue(GOMX_QUEUE *q, void *item)
{
  *gomxq_nextptr(q, item) = nullptr;
  if (q->tail) {
    *gomxq_nextptr(q, q->tail) = item;
    q->tail = item;
  } else {
    q->head = q->tail = item;
  }
  q->num++;
}

void *gomxq_dequeue(GOMX_QUEUE *q)
{
  void *item = q->head;
  if (item) {
    // The removed element's link is left as it was.
    q->head = *gomxq_nextptr(q, item);
    if (!q->head)
      q->tail = nullptr;
    q->num--;
  }
  return item;
}
