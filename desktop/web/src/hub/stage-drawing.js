// Draws preview frames (RGBA, rows top first) into the stage's canvas: WebGL when the engine gives
// a context, else the 2D context's image data. The stylesheet mirrors the canvas; the drawing
// keeps the frame's first row at the top.
const VERTEX = `
attribute vec2 corner;
varying vec2 uv;
void main() {
  // corner runs over the unit square; row 0 of the texture is the frame's first row, drawn at the top.
  uv = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}`;

const FRAGMENT = `
precision mediump float;
varying vec2 uv;
uniform sampler2D frame;
void main() {
  gl_FragColor = texture2D(frame, uv);
}`;

// Sizes the canvas to the frame; true when it changed.
function fitCanvas(canvas, width, height) {
  if (canvas.width === width && canvas.height === height) return false;
  canvas.width = width;
  canvas.height = height;
  return true;
}

function compile(gl, type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader) ?? 'shader');
  return shader;
}

function webglDrawer(canvas) {
  const gl = canvas.getContext('webgl', {
    alpha: false, antialias: false, depth: false, preserveDrawingBuffer: false,
  });
  if (!gl) return null;
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) ?? 'program');
  gl.useProgram(program);

  // The full-canvas strip: four corners of the unit square.
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
  const corner = gl.getAttribLocation(program, 'corner');
  gl.enableVertexAttribArray(corner);
  gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);

  gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  gl.uniform1i(gl.getUniformLocation(program, 'frame'), 0);

  let textureWidth = 0;
  let textureHeight = 0;
  return {
    kind: 'webgl',
    gl,
    draw(width, height, rgba) {
      if (fitCanvas(canvas, width, height)) gl.viewport(0, 0, width, height);
      if (width !== textureWidth || height !== textureHeight) {
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
        textureWidth = width;
        textureHeight = height;
      } else {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
      }
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    },
  };
}

function canvas2dDrawer(canvas) {
  const context = canvas.getContext('2d', { alpha: false });
  if (!context) return null;
  return {
    kind: '2d',
    context,
    draw(width, height, rgba) {
      fitCanvas(canvas, width, height);
      const clamped = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, width * height * 4);
      context.putImageData(new ImageData(clamped, width, height), 0, 0);
    },
  };
}

// The drawer of `canvas`: { kind: "webgl" | "2d", draw(width, height, rgba) }, made on the first
// frame (a canvas keeps the first kind of context it gave). Without any context, drawing does
// nothing.
export function createStageDrawing(canvas) {
  let drawer;
  const made = () => {
    if (drawer === undefined) {
      try {
        drawer = webglDrawer(canvas);
      } catch (error) {
        console.error(`stage: ${error?.message ?? error}`);
        drawer = null;
      }
      drawer ??= canvas2dDrawer(canvas);
    }
    return drawer;
  };
  return {
    get kind() {
      return made()?.kind ?? 'none';
    },
    drawer: made,
    draw(width, height, rgba) {
      made()?.draw(width, height, rgba);
    },
  };
}
