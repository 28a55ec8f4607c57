#pragma once

// The result of every operation that either works or fails. It is no number:
// the process's exit status is derived from it once, at the front end.
// Operations of several steps combine their steps' results with |, which
// fails when any step failed.
enum class [[nodiscard]] Status : unsigned char { Ok, Failed };

constexpr Status operator|(Status a, Status b) {
  return a == Status::Ok ? b : Status::Failed;
}

constexpr Status &operator|=(Status &a, Status b) { return a = a | b; }

constexpr bool succeeded(Status s) { return s == Status::Ok; }
constexpr bool failed(Status s) { return s != Status::Ok; }

// Ok when `worked`, Failed otherwise.
constexpr Status status_of(bool worked) { return worked ? Status::Ok : Status::Failed; }
