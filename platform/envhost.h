// What the portable part of Env (env.cc) takes from the host's file.
// Internal to platform/.
#pragma once

namespace plat {

unsigned procId();  // this process's id

}  // namespace plat
