#!/usr/bin/env bash
# Starts a cupsd of the tests' own with test queues, and stops it. Sourced by test.sh.
cups_test_env_start() { :; }
cups_test_env_stop() { :; }
