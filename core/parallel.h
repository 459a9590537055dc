// How the per-site loops are spread over threads. Every per-site pass is one
// OpenMP loop on a team of kSiteThreads, with iterations handed out at run
// time in chunks of kSiteChunk sites: the work per site is a few flops, so a
// hand-out per site would cost more than the site itself, while a few
// thousand sites keep the team balanced on small calls too.
#pragma once

constexpr int kSiteThreads = 4;
constexpr int kSiteChunk = 4096;
