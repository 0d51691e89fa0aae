#pragma once

// Installs the MWEB cache layers as the chain coins views' MWEB backend (see coins.h).
// A host calls it once at start-up, before it builds caches over a view with an MWEB view.
namespace mw {
void InstallCoinsViewBackend();
} // namespace mw
