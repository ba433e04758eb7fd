/* The Internet checksum (RFC 1071) for lwIP: the one's-complement sum of the data's 16-bit words
 * as they lie in memory, not inverted, as lwIP's own routine gives it. Summing 64-bit words with
 * the carry folded back in gives the same sum four words at a time; unaligned loads are fine on
 * the machines this runs on. */
#include <stdint.h>
#include <string.h>

#include "lwipopts.h"

static inline uint64_t add_folding(uint64_t sum, uint64_t word) {
  sum += word;
  return sum + (sum < word);
}

unsigned short valtric_lwip_chksum(const void* data, int length) {
  const unsigned char* p = data;
  size_t left = length > 0 ? (size_t)length : 0;
  uint64_t sum = 0;
  uint64_t word;
  while (left >= 32) {
    uint64_t w[4];
    memcpy(w, p, sizeof w);
    sum = add_folding(sum, w[0]);
    sum = add_folding(sum, w[1]);
    sum = add_folding(sum, w[2]);
    sum = add_folding(sum, w[3]);
    p += 32;
    left -= 32;
  }
  while (left >= 8) {
    memcpy(&word, p, 8);
    sum = add_folding(sum, word);
    p += 8;
    left -= 8;
  }
  if (left > 0) {
    word = 0;
    memcpy(&word, p, left);
    sum = add_folding(sum, word);
  }
  sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
  sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
  sum = (sum & 0xFFFFu) + (sum >> 16);
  sum = (sum & 0xFFFFu) + (sum >> 16);
  return (unsigned short)sum;
}
