"""Reading the type stubs as a type checker reads them."""

import ast


def options_function(function: ast.FunctionDef, class_node: ast.ClassDef) -> ast.FunctionDef:
    """The stub function whose parameters `function` takes: itself, or the method
    of the same class its `@_same_options(method)` decorator names."""
    for decorator in function.decorator_list:
        if (isinstance(decorator, ast.Call) and isinstance(decorator.func, ast.Name)
                and decorator.func.id == "_same_options"):
            (source,) = decorator.args
            return next(member for member in class_node.body
                        if isinstance(member, ast.FunctionDef) and member.name == source.id)
    return function
