// A random BBS directory and what TEQ gives for it, worked out from the
// files it holds alone: the model the end-to-end runs on generated
// directories are compared with.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct modelled_bbs {
  std::string description;  // what make_bbs lays out
  // The screen's body, as screen_report takes it: the rows, then the DEAD
  // line, "--NONE--" or nothing.
  std::string screen_body;
  bool has_rows = false;
  // What --json is made of, the unread files aside.
  std::string json_rows, dead_bytes, uncalled_json;
  uint64_t pending = 0;
  // The files in DATA\ the pass tries and finds read-only, in their order.
  std::vector<std::string> unread;
};

// A directory drawn with `random`: the host records that `host` describes
// (a CONFIG.DAT naming DATA\ and STATUS.DAT there), and each data file in
// DATA\ absent, present or read-only. Its call-out list holds no quote, so
// that every "@" starts a record and the systems called are known.
modelled_bbs model_random_bbs(std::mt19937& random, const std::string& host);

// What --json gives for `bbs`, each unread file named by `host_path`, which
// is given the file's name in DATA\ and gives the path the program under
// test shows for it.
std::string modelled_json(const modelled_bbs& bbs,
                          const std::function<std::string(const std::string& name)>& host_path);
