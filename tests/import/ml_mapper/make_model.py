"""Writes a tiny stand-in for the sentence-embedding model.

The column mapper hashes words to token ids itself, so a model that looks
each id up in a table is enough to steer its embeddings: a Gather over a
float table of shape [31000, dim] whose chosen rows point in chosen
directions (all other rows, the markers 101 and 102 among them, are zero).

Usage: make_model.py RECIPE.json, where the recipe is
  {"path": out file, "dim": d, "rows": {"<id>": [d floats], ...},
   "output": "last_hidden_state", "rank": 3, "input": "input_ids"}
"rank" 2 squeezes the batch axis away; "input" renames the ids input.
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB = 31000


def build(recipe):
    dim = recipe["dim"]
    table = np.zeros((VOCAB, dim), dtype=np.float32)
    for token, row in recipe.get("rows", {}).items():
        table[int(token), :] = np.asarray(row, dtype=np.float32)
    ids_name = recipe.get("input", "input_ids")
    output = recipe.get("output", "last_hidden_state")
    rank = recipe.get("rank", 3)

    inputs = [
        helper.make_tensor_value_info(ids_name, TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, [1, "n"]),
    ]
    initializers = [numpy_helper.from_array(table, name="table")]
    if rank == 3:
        nodes = [helper.make_node("Gather", ["table", ids_name], [output], axis=0)]
        shape = [1, "n", dim]
    else:
        initializers.append(numpy_helper.from_array(np.array([0], dtype=np.int64), name="axes"))
        nodes = [
            helper.make_node("Gather", ["table", ids_name], ["gathered"], axis=0),
            helper.make_node("Squeeze", ["gathered", "axes"], [output]),
        ]
        shape = ["n", dim]
    outputs = [helper.make_tensor_value_info(output, TensorProto.FLOAT, shape)]
    graph = helper.make_graph(nodes, "embedding_stand_in", inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, recipe["path"])


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        build(json.load(f))
