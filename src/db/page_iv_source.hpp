#pragma once
// Where the engine's cipher draws the random bytes it writes into each page.
//
// Every page the engine writes carries a fresh random IV in its reserved
// bytes, drawn from the cipher library's generator one call per page: a
// call takes the generator's lock and a fork check, which a commit of a few
// hundred pages pays a few hundred times. Those bytes land in the file as
// they are (as does the salt of a new file, the only other draw the engine
// makes once started), so they come from the same pool of public random
// bytes as the record ids and the value nonces (brisel/core/random.hpp): the
// same generator, drawn 512 bytes at a time, dropped in a forked child. Keys
// never come from the engine's draws here: a vault's key is given to it.
namespace brisel::db {

// Points the engine's cipher at the pool. Needs the engine initialised (it
// initialises it); a no-op after the first call. False when the cipher is
// not the one this was written for, which then keeps its own source.
bool install_page_iv_source();

}  // namespace brisel::db
