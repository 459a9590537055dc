// How the per-site loops are spread over threads. Every per-site pass is one
// OpenMP loop on a team of kSiteThreads, with iterations handed out at run
// time in chunks of kSiteChunk sites: the work per site is a few flops, so a
// hand-out per site would cost more than the site itself, while a few
// thousand sites keep the team balanced on small calls too.
#pragma once

#include <cstdint>

constexpr int kSiteThreads = 4;
constexpr int kSiteChunk = 4096;

// Whether a loop over this many sites starts the team at all. A loop of at
// most one chunk would hand its only chunk to one thread anyway; running it
// on the calling thread saves waking the team (several microseconds, more
// than the sites cost). Every iteration computes the same either way. Such
// a loop runs outside any parallel construct: a region whose if clause is
// false still builds a team of one and ends it with a system call, about
// 2.5 us on the project's machine.
inline bool site_team_pays(int64_t sites) { return sites > kSiteChunk; }
