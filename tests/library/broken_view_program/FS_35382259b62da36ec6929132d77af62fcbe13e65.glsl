#version 150
// Stands in for the view's fragment shader (the file is named by the hash
// of its source) and does not compile.
out vec4 FragColor; void main() { FragColor = undefinedName; }
