# Thin wrappers over scripts/.
.PHONY: run test bench build setup fuzz
setup:
	bash scripts/setup
build:
	bash scripts/build
run:
	bash scripts/run
test:
	bash scripts/test
bench:
	bash scripts/bench
fuzz:
	bash scripts/fuzz
